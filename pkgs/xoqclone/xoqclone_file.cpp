/*
 * Builds the records that tie a source entry to its copy, prints their paths, and opens both sides
 * for the data copy. An anchor holds the destination directory and is the parent of a top-level
 * source; children made by the wrapping function get the record above them as parent, so the place
 * for a copy is found one step up. A parent's DestinationFile must therefore be set before a
 * child's copy is made, and an entry's own before OpenCopy.
 */
#include "pkgs/xoqclone/xoqclone_file.h"

#include <optional>

#include "pkgs/xoqclone/copy_modes.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fsfactory/os_file_reservation.h"
#include "pkgs/xoqcore/paths/path_utils.h"

namespace xoq::xoqclone {

namespace {

std::string Printed(const std::shared_ptr<const PrintPathInfo>& info, const std::string& path) {
  return info ? info->GetPathToPrint(path) : path;
}

// Closes a session that an open handed back beside its failure.
void CloseIfAny(const FileIOSessionPtr& s) {
  if (s) s->Close();
}

}  // namespace

XoqCloneFilePtr NewSourceXoqCloneFile(FilePtr source, FilePtr parent, bool same_fs,
                                      std::shared_ptr<const PrintPathInfo> src,
                                      std::shared_ptr<const PrintPathInfo> dst) {
  if (parent && !dynamic_cast<XoqCloneFile*>(parent.get())) {
    Panic("NewSourceXoqCloneFile: the parent is not an XoqCloneFile");
  }
  auto f = std::make_shared<XoqCloneFile>();
  f->Inner = std::move(source);
  // Copied before the next line moves parent away and leaves it null.
  f->Prnt = parent;
  f->ParentFile = std::move(parent);
  f->SameFsWithDst = same_fs;
  f->PrintPathInfoPair = xoqclone::PrintPathInfoPair{src, dst};
  // Captures the print-path records but not f: a record owned by its own member would never be
  // freed.
  f->Wrapper = [src, dst](const FilePtr& child, const FilePtr& p) -> Result<FilePtr> {
    return FilePtr(NewSourceXoqCloneFile(child, p, false, src, dst));
  };
  return f;
}

XoqCloneFilePtr NewAnchorXoqCloneFile(FilePtr destination_dir, std::shared_ptr<const PrintPathInfo> src,
                                      std::shared_ptr<const PrintPathInfo> dst) {
  XoqCloneFilePtr a = NewSourceXoqCloneFile(nullptr, nullptr, false, std::move(src), std::move(dst));
  a->DestinationFile = std::move(destination_dir);
  return a;
}

FilePtr XoqCloneFile::GetParentDestinationFile() const {
  auto* p = dynamic_cast<XoqCloneFile*>(ParentFile.get());
  if (!p) Panic("GetParentDestinationFile: the parent is not an XoqCloneFile");
  return p->DestinationFile;
}

std::string XoqCloneFile::PrintSrc(const std::string& path) const { return Printed(PrintPathInfoPair.Src, path); }

std::string XoqCloneFile::PrintDst(const std::string& path, bool remove_dot_slash) const {
  std::string_view p = path;
  if (remove_dot_slash) p = TrimPrefix(p, "./");
  return Printed(PrintPathInfoPair.Dst, std::string(p));
}

std::string XoqCloneFile::PrintedNewPath(const std::string& name) const {
  // Without a destination directory the result is just "/" and the name; with one at "out", the
  // name "f" gives "out/f" before the print-path record is applied.
  FilePtr parent = GetParentDestinationFile();
  return PrintDst((parent ? parent->Path() : std::string()) + "/" + name, false);
}

Result<uint32_t> XoqCloneFile::GetNewlyCopiedFilePermissions() {
  Result<AttributesPtr> a = Attributes();
  if (a.err) return a.err;
  return NewlyCopiedMode(a.value->Mode(), a.value->Type() == XOQType::kDirectory, ProcessUmask());
}

Result<uint32_t> XoqCloneFile::getNewlyCreatedDirTempPermissions() {
  Result<AttributesPtr> a = Attributes();
  if (a.err) return a.err;
  return NewDirTempMode(a.value->Mode(), ProcessUmask());
}

// For the source "a/./f" and the directory "a", the base name is "f", the candidate "a/f", and
// both clean to "a/f", so the answer is true. Two different names of one file do not match here;
// fillRegularFile compares identities for that.
bool XoqCloneFile::IsSameFile(const std::string& dst_path, bool dst_is_dir) {
  if (!SameFsWithDst) return false;
  const std::string src = Path();
  std::string candidate = dst_path;
  if (dst_is_dir) {
    const std::string base = PathBase(CleanPath(src));
    // An empty dst_path must not get the slash, which would turn the relative "f" into "/f" at the
    // root.
    candidate = dst_path.empty() ? base : dst_path + "/" + base;
  }
  return CleanPath(src) == CleanPath(candidate);
}

Result<std::shared_ptr<CopyFileSession>> XoqCloneFile::OpenCopy() {
  if (Inner->Type() != XOQType::kRegular) return kErrNotRegular;
  if (!DestinationFile) return Errorf("xcfile open: no copy of {} was made", Path());
  if (DestinationFile->Type() == XOQType::kDirectory) return kErrIsDirectory;
  // Both sides on the OS backend: the task would hold one open-file unit
  // while waiting for the second, and tasks doing so could wait on each
  // other for ever once they hold every unit. Take both at once.
  std::optional<OsFileOpenReservation> pair;
  // Lives until the function returns, so it covers both opens. With an NFS side, at most one OS
  // file is opened and there is no second unit to wait for.
  if (!Inner->NfsServer() && !DestinationFile->NfsServer()) pair.emplace(2);
  Result<FileIOSessionPtr> src = Inner->Open(XOQFlag::kRead);
  if (src.err) {
    CloseIfAny(src.value);
    return Errorf("xcfile open: {}, {}", Path(), src.err);
  }
  Result<FileIOSessionPtr> dst = DestinationFile->Open(XOQFlag::kWrite);
  if (dst.err) {
    CloseIfAny(dst.value);
    // No session will be made to take over the open source, so it is closed here.
    src.value->Close();
    return Errorf("xcfile open: {}, {}", DestinationFile->Path(), dst.err);
  }
  return std::make_shared<CopyFileSession>(std::move(src.value), std::move(dst.value));
}

}  // namespace xoq::xoqclone
