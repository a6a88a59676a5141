// FillDestinationFile of XoqCloneFile (xoqclone_file.h): the creation of
// an entry's copy by the kind of its source.
#include <mutex>
#include <string>

#include "pkgs/xoqclone/copy_modes.h"
#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqclone {

namespace {

// Whether two entries are one file: the same device and inode on the OS
// backend, the same file system id and file id on one NFS file system.
// Entries of different file systems never are.
bool SameFile(File& a, const FileAttributes& a_attrs, File& b, const FileAttributes& b_attrs) {
  if (a.NfsServer() != b.NfsServer()) return false;
  return a_attrs.Device() == b_attrs.Device() && a_attrs.ID() == b_attrs.ID();
}

}  // namespace

Error XoqCloneFile::FillDestinationFile(const std::string& name, const FileAttributesSetter& setter, bool verbose,
                                        bool force, Semaphore* creation_sem, CreationLocks* creation_locks) {
  Error err;
  const XOQType type = Inner->Type();
  switch (type) {
    case XOQType::kRegular:
      if (creation_sem) creation_sem->Acquire(1);
      err = fillRegularFile(name, verbose, force, creation_locks);
      if (creation_sem) creation_sem->Release(1);
      break;
    case XOQType::kDirectory:
      err = fillDirectory(name, verbose);
      break;
    case XOQType::kSymlink:
      err = fillSymlink(name, setter, verbose);
      break;
    default:
      err = Errorf("fill file: unsupported file type {} : {}", Path(), static_cast<int>(type));
      break;
  }
  if (!err) ShouldProcessSubdirectories = true;
  return err;
}

Error XoqCloneFile::fillDirectory(const std::string& name, bool verbose) {
  const FilePtr parent = GetParentDestinationFile();
  Error err;
  Result<uint32_t> mode = getNewlyCreatedDirTempPermissions();
  if (mode.err) {
    err = mode.err;
  } else {
    AttributesBuilder b;
    b.AddMode(mode.value | 0200);
    Result<FilePtr> made = parent->MakeDir(name, b);
    DestinationFile = made.value;
    err = made.err;
  }
  if (err) {
    if (!Is(err, kErrFileExists)) {
      return Errorf("cannot create {} '{}': {}", String(Inner->Type()), PrintedNewPath(name), Wrap(err));
    }
    Result<FilePtr> found = parent->Lookup(name);
    if (found.err) return Errorf("Error mkdir lookup {}, {}", Path(), Wrap(found.err));
    DestinationFile = found.value;
    if (found.value->Type() != XOQType::kDirectory) {
      return Errorf("cannot overwrite non-directory '{}' with directory", found.value->Path());
    }
    return nullptr;
  }
  DstCreated = true;
  if (verbose) Stdout().Printf("'{}' -> '{}'\n", PrintSrc(Path()), PrintDst(DestinationFile->Path(), true));
  return nullptr;
}

Error XoqCloneFile::fillSymlink(const std::string& name, const FileAttributesSetter& setter, bool verbose) {
  const FilePtr parent = GetParentDestinationFile();
  Result<std::string> target = Inner->ReadLink();
  if (target.err) return Errorf("Error reading link {}: {}", Path(), target.err);
  Result<FilePtr> made = parent->MakeSymLink(name, target.value, setter);
  DestinationFile = made.value;
  Error err = made.err;
  if (Is(err, kErrFileExists)) {
    Result<FilePtr> found = parent->Lookup(name);
    if (found.err) return Errorf("Error Makelink lookup {}, {}", Path(), found.err);
    DestinationFile = found.value;
    const XOQType kind = found.value->Type();
    if (kind != XOQType::kSymlink && kind != XOQType::kRegular) {
      return Errorf("cannot overwrite {} '{}' with non-{}", String(kind), found.value->Path(), String(kind));
    }
    if (Error removed = found.value->Remove()) return Errorf("Error removing link: {}", removed);
    if (verbose) Stdout().Printf("removed '{}'\n", PrintDst(found.value->Path(), true));
    made = parent->MakeSymLink(name, target.value, setter);
    DestinationFile = made.value;
    err = made.err;
  }
  if (err) return Errorf("cannot create {} '{}': {}", String(Inner->Type()), PrintedNewPath(name), Wrap(err));
  if (verbose) Stdout().Printf("'{}' -> '{}'\n", PrintSrc(Path()), PrintDst(DestinationFile->Path(), true));
  return nullptr;
}

Error XoqCloneFile::fillRegularFile(const std::string& name, bool verbose, bool force, CreationLocks* locks) {
  const FilePtr parent = GetParentDestinationFile();
  auto create = [&](const AttributesBuilder& b) {
    if (!locks) return parent->Create(name, b);
    std::lock_guard<std::mutex> lock(locks->For(parent.get()));
    return parent->Create(name, b);
  };
  auto cannot_create = [&](const Error& why) {
    return Errorf("cannot create {} '{}': {}", String(XOQType::kRegular), PrintedNewPath(name), Wrap(why));
  };
  // The source's attributes give the copy's mode and, for a found entry,
  // the source's identity.
  Result<AttributesPtr> src_attrs = Attributes();
  if (src_attrs.err) return cannot_create(src_attrs.err);
  const AttributesPtr& sa = src_attrs.value;
  AttributesBuilder b;
  b.AddMode(NewlyCopiedMode(sa->Mode(), sa->Type() == XOQType::kDirectory, ProcessUmask()) | 0200);

  Result<FilePtr> made = create(b);
  DestinationFile = made.value;
  if (!made.err) {
    DstCreated = true;
    return nullptr;
  }
  if (!Is(made.err, kErrFileExists)) return cannot_create(made.err);

  Result<FilePtr> found = parent->Lookup(name);
  if (found.err) return Errorf("Error create-error-lookup file {}: {}", Path(), Wrap(made.err));
  DestinationFile = found.value;
  const FilePtr dst = found.value;
  auto not_over_dir = [&] { return Errorf("cannot overwrite directory '{}' with non-directory", dst->Path()); };
  // Asked before any access test, which some backends answer for a
  // directory as for any other entry.
  if (dst->Type() == XOQType::kDirectory) return not_over_dir();
  // Truncating or removing the source itself (a hard link of it is found
  // under the copy's name) would lose the very data to be copied.
  Result<AttributesPtr> dst_attrs = dst->Attributes();
  if (dst_attrs.err) return cannot_create(dst_attrs.err);
  if (SameFile(*this, *sa, *dst, *dst_attrs.value)) {
    return Errorf("'{}' and '{}' are the same file", PrintSrc(Path()), PrintedNewPath(name));
  }
  Result<bool> writable = dst->CheckAccess(XOQFlag::kWrite);
  if (writable.err) {
    if (Is(writable.err, kErrIsDirectory)) return not_over_dir();
    return cannot_create(writable.err);
  }
  if (!writable.value && !force) return cannot_create(kErrFileExists);
  // The old copy goes only for a source that can be read: otherwise the
  // data copy would fail at once and leave nothing.
  Result<bool> readable = CheckAccess(XOQFlag::kRead);
  if (readable.err) return Errorf("xcfile open: {}, {}", Path(), readable.err);
  if (!readable.value) return Errorf("xcfile open: {}, {}", Path(), kErrPermissionDenied);

  if (!writable.value) {
    if (Error removed = dst->Remove()) return Errorf("force: remove {}, {}", dst->Path(), Wrap(removed));
    if (verbose) Stdout().Printf("removed '{}'\n", PrintDst(dst->Path(), false));
    Result<FilePtr> again = create(b);
    DestinationFile = again.value;
    if (again.err) return Errorf("Error remove create file {}: {}", dst->Path(), Wrap(again.err));
    DstCreated = true;
    ShouldProcessSubdirectories = true;
    return nullptr;
  }
  AttributesBuilder truncate;
  truncate.AddSize(0);
  return dst->ChangeAttr(truncate);
}

}  // namespace xoq::xoqclone
