// Per entry: the preparation of one copy (fillFileContext) and the three
// walk callbacks. All of them run on many tasks at once; they read the
// command object, which the main task writes only between walks, and write
// only their own entry and the exit code.
#include <fmt/format.h>

#include "cmd/xoqclone/xoqclone_context.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/attr_fallback.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqclone {

namespace {

constexpr int kMode = 0, kOwnership = 1, kTimestamps = 2;

XoqCloneFile* AsClone(const FilePtr& f) {
  auto* xc = dynamic_cast<XoqCloneFile*>(f.get());
  if (xc == nullptr) Panic("xoqclone: an entry of the walk is not an XoqCloneFile");
  return xc;
}

XoqCloneFilePtr AsClonePtr(const FilePtr& f) {
  AsClone(f);
  return std::static_pointer_cast<XoqCloneFile>(f);
}

}  // namespace

Error xoqcloneContext::fillFileContext(const XoqCloneFilePtr& entry, const std::string& name) {
  if (samefolder) {
    const std::string src = entry->Path();
    for (XoqCloneFile* f = entry.get(); f != nullptr; f = dynamic_cast<XoqCloneFile*>(f->ParentFile.get())) {
      if (f->DestinationFile && f->DestinationFile->Path() == src) {
        return Errorf("cannot copy a directory, '{}', into itself, '{}'", srcPaths[src_index], entry->PrintSrc(dstPath));
      }
    }
  }
  // A parent is walked only once its copy is in place; a copy that went
  // missing on the way is a failure of this entry, not a crash.
  if (!entry->GetParentDestinationFile()) return NewError("destination doesn't exist");
  Result<AttributesPtr> attrs = entry->Attributes();
  if (attrs.err) return attrs.err;
  const FileAttributes& a = *attrs.value;

  auto builder = std::make_shared<AttributesBuilder>();
  builder->AddSize(a.Size());
  if (preserve) {
    if (preserveOptions[kMode]) builder->AddMode(a.Mode());
    if (preserveOptions[kOwnership]) builder->AddUID(a.UID()).AddGID(a.GID());
    if (preserveOptions[kTimestamps]) builder->AddModTime(a.ModTime()).AddAccessTime(a.AccessTime()).AddChangeTime(a.ChangeTime());
  }

  if (noClobber) {
    FilePtr parent = entry->GetParentDestinationFile();
    Result<FilePtr> found = parent->Lookup(name);
    if (!found.err) {
      entry->DestinationFile = found.value;
      entry->ShouldProcessSubdirectories = true;
      return nullptr;
    }
    if (!Is(found.err, kErrNotFound)) return NewError("no-clobber lookup error");
    if (Error err = entry->FillDestinationFile(name, *builder, isVerbose, force, fdSemChan.get(), creationLocks.get()))
      return err;
  } else {
    if (removedest && a.Type() != XOQType::kDirectory) {
      FilePtr parent = entry->GetParentDestinationFile();
      Result<FilePtr> found = parent->Lookup(name);
      // A directory in the way is left for the creation to refuse
      // ("cannot overwrite directory"): removing it would lose what the
      // copy does not replace.
      if (!found.err && found.value->Type() != XOQType::kDirectory) {
        if (Error err = found.value->Remove()) return Errorf("error removing file: {}", err);
        if (isVerbose) Stdout().Write(fmt::format("removed '{}'\n", entry->PrintDst(found.value->Path(), true)));
        entry->DestinationFile = nullptr;
      }
    }
    if (Error err = entry->FillDestinationFile(name, *builder, isVerbose, force, fdSemChan.get(), creationLocks.get()))
      return err;
  }
  if (a.Type() == XOQType::kRegular) dc->EnqueueRequest(entry, std::move(builder), name);
  return nullptr;
}

void xoqcloneContext::processBatch(const FileBatch& batch) {
  std::vector<XoqCloneFilePtr> todo;
  todo.reserve(batch.size());
  const bool check_special = ctx_->CheckSpecialDirs();
  for (const FilePtr& f : batch) {
    XoqCloneFilePtr xc = AsClonePtr(f);
    if (check_special && ctx_->HasParentWithSpecialPath(*xc)) continue;
    todo.push_back(std::move(xc));
  }
  if (todo.empty()) return;
  auto prepare = [this](const XoqCloneFilePtr& xc) {
    if (Error err = fillFileContext(xc, xc->Name())) {
      PrintError(fmt::format("xoqclone: {}\n", err));
      ctx_->SetReturnValue(1);
    }
  };
  // A local destination creates in microseconds, and the walker already
  // keeps many batches in flight: a task per entry would cost more in
  // hand-overs than it wins. Over NFS each creation waits for a reply, so
  // the entries of a batch wait for theirs together.
  if (!entriesOnTasks) {
    for (const XoqCloneFilePtr& xc : todo) prepare(xc);
    return;
  }
  // The batch task waits anyway: it prepares the last entry itself.
  WaitGroup wg;
  wg.Add(static_cast<int64_t>(todo.size()) - 1);
  for (size_t i = 0; i + 1 < todo.size(); ++i) {
    entry_group_->Run([&prepare, &wg, xc = todo[i]] {
      prepare(xc);
      wg.Done();
    });
  }
  prepare(todo.back());
  wg.Wait();
}

void xoqcloneContext::processDir(const FilePtr& dir) {
  XoqCloneFile* xc = AsClone(dir);
  if (!preserve && !xc->DstCreated) return;
  if (!xc->DestinationFile) return;
  AttributesBuilder builder;
  if (preserve) {
    Result<AttributesPtr> attrs = xc->Attributes();
    if (attrs.err) {
      PrintError(fmt::format("error getting attributes while finalizing dir: {}\n", attrs.err));
      ctx_->SetReturnValue(1);
      return;
    }
    const FileAttributes& a = *attrs.value;
    if (preserveOptions[kMode]) builder.AddMode(a.Mode());
    if (preserveOptions[kTimestamps]) builder.AddAccessTime(a.AccessTime()).AddModTime(a.ModTime());
    if (preserveOptions[kOwnership]) builder.AddUID(a.UID()).AddGID(a.GID());
  }
  if (xc->DstCreated && !preserveOptions[kMode]) {
    if (explicitNoPreserveMode) {
      builder.AddMode(0777 & ~ProcessUmask());
    } else {
      Result<uint32_t> mode = xc->GetNewlyCopiedFilePermissions();
      if (mode.err) {
        PrintError(fmt::format("error getting default attributes while finalizing dir: {}\n", mode.err));
        ctx_->SetReturnValue(1);
        return;
      }
      builder.AddMode(mode.value);
    }
  }
  if (Error err = ChangeDestFileAttrWithOwnershipFallback(xc->DestinationFile, builder)) {
    PrintError(fmt::format("processDir: changeattr: {}, {}\n", xc->DestinationFile->Path(), err));
    ctx_->SetReturnValue(1);
  }
}

bool xoqcloneContext::shouldDescend(const FilePtr& dir) {
  if (ctx_->CheckSpecialDirs() && ctx_->HasSpecialPath(*dir)) return false;
  return AsClone(dir)->ShouldProcessSubdirectories;
}

}  // namespace xoq::xoqclone
