// The destination: its resolution, and where the copy of each top-level
// source goes when it exists and when it does not.
#include <fmt/format.h>

#include "cmd/xoqclone/path_text.h"
#include "cmd/xoqclone/xoqclone_context.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqclone {

namespace {

// A top-level source's parent: the directory its copy is made in.
void SetAnchor(const XoqCloneFilePtr& source, const FilePtr& dst_dir) {
  // Each call makes a new anchor, because the anchor carries the print paths of its own source.
  // Several sources copied into one directory therefore share dst_dir but not the anchor.
  XoqCloneFilePtr anchor =
      NewAnchorXoqCloneFile(dst_dir, source->PrintPathInfoPair.Src, source->PrintPathInfoPair.Dst);
  source->ParentFile = anchor;
  source->Prnt = anchor;
}

// The attributes must not be null, so callers check the error of Attributes() first.
bool IsDir(const AttributesPtr& a) { return a->Type() == XOQType::kDirectory; }

}  // namespace

// Fills dst_ step by step and stops at the first failure, so dst_ is complete only when this
// returns nullptr. Errors go back without added text: run() tests them for kErrNotFound to choose
// between the two placements. A second call, for the parent of a missing destination, overwrites
// what the first one stored.
Error xoqcloneContext::resolveDestination(const std::string& path, RealpathMode mode, std::string* real_out) {
  Result<std::string> real = GetRealPath(path, mode);
  *real_out = real.value;
  if (real.err) return real.err;
  if (Error err = ctx_->LoadNfsPathInfo(real.value)) return err;
  Result<NfsPathInfoPtr> info = ctx_->GetNfsPathInfo(real.value);
  // Must be set before getDestinationFsByPath, which clears it again for a local file system.
  // After a successful call, a non-null value therefore means the destination is not local, and
  // the special directory checks rely on that.
  processedDstNfsPathInfo = info.value;
  if (info.err) return info.err;
  Result<FileSystemPtr> fs = getDestinationFsByPath(real.value);
  if (fs.err) return fs.err;
  dst_.fs = fs.value;
  Result<FilePtr> root = getDestinationRoot(dst_.fs, real.value);
  if (root.err) return root.err;
  dst_.root = root.value;
  Result<MountInfoPtr> mount = getMountInfoByPath(real.value);
  if (mount.err) return mount.err;
  dst_.mount = mount.value;
  return nullptr;
}

// Handles the one source that gets a new name: for a destination /a/b/new, the copy is made in
// /a/b under the name new. Several sources, or a destination given through destDir, need a
// directory that already exists. With a single source there is nothing to go on with, so most
// failures are returned and end the run.
Error xoqcloneContext::placeIntoMissingDestination(const Error& missing) {
  if (srcPaths.size() > 1) return Errorf("xoqclone: target '{}' is not a directory", dstPath);
  if (!destDir.empty()) return Errorf("xoqclone: failed to access '{}': {}", dstPath, missing);
  const std::string parent = TextBeforeLastSlash(dstPath);
  const std::string name = TextAfterLastSlash(dstPath);
  std::string real;
  // From here dst_.root is the parent directory, no longer the missing destination. If the parent
  // cannot be resolved either, the run ends, since missing parents are not created here.
  Error err = resolveDestination(parent, kRealpathAll, &real);
  resolvedDstPath = real;
  if (err) return err;
  Result<PrintPathInfo> print = GetPrintPathInfo(parent, resolvedDstPath, processedDstNfsPathInfo);
  if (print.err) return Errorf("error preparing path info for a path {}: {}", parent, Wrap(print.err));
  dstPrintPathInfos[0] = std::make_shared<const PrintPathInfo>(std::move(print.value));
  if (processedDstNfsPathInfo && ctx_->HasParentWithSpecialPath(*dst_.root)) {
    return Errorf("permission denied: cannot create a copy {} in a special dir", dstPath);
  }
  // Until this call there is no copier, and finishCopier() does nothing for the returns above.
  // After it, each return leaves a running copier that run() has to finish.
  if (Error e = initCopier(dst_.fs, chunkSizeGiven)) return e;

  Result<MountInfoPtr> src_mount = getMountInfoByPath(resolvedSrcPaths[0]);
  if (src_mount.err) {
    return Errorf("error getting source mount info for path {}: {}", srcPaths[0], Wrap(src_mount.err));
  }
  XoqCloneFilePtr source = NewSourceXoqCloneFile(srcRootsBySrcPath.at(resolvedSrcPaths[0]), nullptr,
                                                 SameFileSystem(src_mount.value, dst_.mount), srcInfo(0), dstInfo(0));
  SetAnchor(source, dst_.root);
  Result<AttributesPtr> attrs = source->Attributes();
  if (attrs.err) return Errorf("xoqclone: {}", attrs.err);
  if (IsDir(attrs.value)) {
    if (!isRecursive) {
      // Nothing is copied, which is a failure of the run, as in cp.
      PrintError(fmt::format("xoqclone: -r not specified; omitting directory '{}'\n", source->PrintSrc(source->Path())));
      ctx_->SetReturnValue(1);
      // placed stays false, so run() skips the walks although no error is returned.
      return nullptr;
    }
    walkList.emplace_back(0, source);
  }
  if (Error e = fillFileContext(source, name)) return Errorf("xoqclone: {}", e);
  placed = true;
  return nullptr;
}

// Places the sources one by one in operand order. A problem with one source is printed, sets the
// return value to 1 and lets the loop go on; a returned error ends the run and leaves the later
// sources unplaced.
Error xoqcloneContext::placeIntoExistingDestination() {
  // Has to come before initCopier, which passes the flag on when it starts the copier.
  if (NeedsGlobalChunkLimit(dst_.fs->GetType())) isChunkGlobalLimitRequired = true;
  if (processedDstNfsPathInfo && ctx_->HasParentWithSpecialPath(*dst_.root)) {
    return Errorf("permission denied: cannot create a copy {} in a special dir", resolvedDstPath);
  }
  if (Error err = initCopier(dst_.fs, chunkSizeGiven)) return err;
  Result<AttributesPtr> dst_attrs = dst_.root->Attributes();
  if (dst_attrs.err) return Errorf("xoqclone: cannot stat '{}': {}", dstPath, Wrap(dst_attrs.err));
  const bool dst_is_dir = IsDir(dst_attrs.value);
  if (srcPaths.size() > 1 && !dst_is_dir) return Errorf("target '{}' is not a directory", dstPath);

  for (size_t i = 0; i < srcPaths.size(); ++i) {
    // Affects printed paths only: for the source src/. and the destination out, messages are built
    // from out/. while the resolved path stays the same.
    const std::string dst_text = EndsInSlashDot(srcPaths[i]) ? dstPath + "/." : dstPath;
    Result<PrintPathInfo> print = GetPrintPathInfo(dst_text, resolvedDstPath, processedDstNfsPathInfo);
    if (print.err) return Errorf("error preparing path info for a path {}: {}", dst_text, Wrap(print.err));
    dstPrintPathInfos[i] = std::make_shared<const PrintPathInfo>(std::move(print.value));
    Result<MountInfoPtr> src_mount = getMountInfoByPath(resolvedSrcPaths[i]);
    if (src_mount.err) {
      return Errorf("error getting source mount info for path {}: {}", resolvedSrcPaths[i], Wrap(src_mount.err));
    }
    // The map is keyed by resolved path and filled by prepareSources. Two operands that resolve to
    // the same path share one root, yet each gets its own source object.
    XoqCloneFilePtr source =
        NewSourceXoqCloneFile(srcRootsBySrcPath.at(resolvedSrcPaths[i]), nullptr,
                              SameFileSystem(src_mount.value, dst_.mount), srcInfo(i), dstInfo(i));
    Result<AttributesPtr> attrs = source->Attributes();
    if (attrs.err) {
      PrintError(fmt::format("xoqclone: {}\n", attrs.err));
      ctx_->SetReturnValue(1);
      continue;
    }
    const bool src_is_dir = IsDir(attrs.value);
    if (src_is_dir && !isRecursive) {
      PrintError(fmt::format("xoqclone: -r not specified; omitting directory '{}'\n", source->PrintSrc(source->Path())));
      // The directory is not copied: the run fails, as cp's does, even
      // when other sources are.
      ctx_->SetReturnValue(1);
      continue;
    }
    if (src_is_dir) walkList.emplace_back(i, source);
    if (Error err = placeSource(i, source, src_is_dir, dst_is_dir)) return err;
  }
  // Also reached when every source was refused; run() then sees placed still false and skips the
  // walks.
  return nullptr;
}

// Chooses the copy's parent and name in three cases: it takes the place of directory D itself
// (destNotDir), goes into D under the operand's base name, or overwrites an existing
// non-directory. Refusals are printed and return nullptr, so that the caller's loop continues.
Error xoqcloneContext::placeSource(size_t i, const XoqCloneFilePtr& source, bool src_is_dir, bool dst_is_dir) {
  const FilePtr& d = dst_.root;
  if (dst_is_dir && destNotDir) {
    if (!src_is_dir) {
      PrintError(fmt::format("xoqclone: cannot overwrite directory '{}' with non-directory\n",
                             source->PrintDst(d->Path(), false)));
      ctx_->SetReturnValue(1);
      return nullptr;
    }
    if (source->IsSameFile(d->Path(), false)) {
      reportSameFile(source, source->PrintDst(d->Path(), false));
      return nullptr;
    }
    // The copy is D itself, found again by its name in its parent.
    const std::string parent = TextBeforeLastSlash(resolvedDstPath);
    // For a resolved destination /x/out the anchor is /x and the name is out, so the source's
    // contents land directly in out and not in out/src.
    Result<FilePtr> parent_root = getDestinationRoot(dst_.fs, parent);
    if (parent_root.err) {
      PrintError(fmt::format("error getting destination root for path {}: {}\n", parent, parent_root.err));
      ctx_->SetReturnValue(1);
      return nullptr;
    }
    SetAnchor(source, parent_root.value);
    placeTopLevel(source, d->Name(), true);
    return nullptr;
  }
  if (dst_is_dir) {
    SetAnchor(source, d);
    if (source->IsSameFile(d->Path(), true)) {
      reportSameFile(source, source->PrintDst(source->Path(), false));
      return nullptr;
    }
    placeTopLevel(source, OperandBaseName(srcPaths[i]), true);
    return nullptr;
  }
  // From here the destination is not a directory, and the caller has made sure there is just one
  // source.
  if (!destDir.empty()) {
    PrintError(fmt::format("xoqclone: target '{}' is not a directory\n", destDir));
    ctx_->SetReturnValue(1);
    return nullptr;
  }
  if (source->IsSameFile(d->Path(), false)) {
    reportSameFile(source, dstPath);
    return nullptr;
  }
  Result<std::string> real = GetRealPath(TextBeforeLastSlash(dstPath), kRealpathAll);
  if (real.err) return real.err;
  if (Error err = ctx_->LoadNfsPathInfo(real.value)) {
    PrintError(fmt::format("xoqclone: LoadNfsPathInfo error {}: {}\n", dstPath, err));
    ctx_->SetReturnValue(1);
    return nullptr;
  }
  Result<FilePtr> parent_root = getDestinationRoot(dst_.fs, real.value);
  if (parent_root.err) {
    PrintError(fmt::format("xoqclone: GetRoot error {}: {}\n", dstPath, parent_root.err));
    ctx_->SetReturnValue(1);
    return nullptr;
  }
  SetAnchor(source, parent_root.value);
  // Passing false means a read-only failure does not count as placed, so the run ends without a
  // walk.
  placeTopLevel(source, d->Name(), false);
  return nullptr;
}

// Sets placed, which run() checks before walking. One success is enough and nothing here resets
// it: if one of three sources fails, the return value is 1 but the walks still start.
void xoqcloneContext::placeTopLevel(const XoqCloneFilePtr& source, const std::string& name, bool read_only_counts) {
  if (Error err = fillFileContext(source, name)) {
    // A read-only destination is reported like any other failure; where it
    // counts as placed, the run still goes on to the walks.
    PrintError(fmt::format("xoqclone: {}\n", err));
    ctx_->SetReturnValue(1);
    if (!read_only_counts || !Is(err, kErrReadOnly)) return;
  }
  placed = true;
}

void xoqcloneContext::reportSameFile(const XoqCloneFilePtr& source, const std::string& dst_printed) {
  PrintError(fmt::format("xoqclone: '{}' and '{}' are the same file\n", source->PrintSrc(source->Path()), dst_printed));
  ctx_->SetReturnValue(1);
}

}  // namespace xoq::xoqclone
