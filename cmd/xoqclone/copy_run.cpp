// The copy run: option checks, the sources, the data copier, the walks of
// directory sources, and the wait for the last file. The destination and
// the placement of the top-level copies are in destination.cpp.
#include <fmt/format.h>

#include <algorithm>

#include "cmd/xoqclone/path_text.h"
#include "cmd/xoqclone/xoqclone_context.h"
#include "pkgs/xoqclone/sparse_mode.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/walk/walker.h"

namespace xoq::xoqclone {

Result<std::string> xoqcloneContext::ResolvePath(const std::string& path) {
  Result<std::string> resolved = ctx_->ResolvePath(path);
  if (resolved.err) return resolved;
  if (EndsInSlashDot(path)) resolved.value += "/.";
  return resolved;
}

Result<MountInfoPtr> xoqcloneContext::getMountInfoByPath(const std::string& real) {
  Result<NfsPathInfoPtr> info = ctx_->GetNfsPathInfo(real);
  if (info.err) return info.err;
  return ctx_->GetMountInfo(info.value);
}

Result<FileSystemPtr> xoqcloneContext::getSourceFsByPath(const std::string& real) {
  Result<MountInfoPtr> mount = getMountInfoByPath(real);
  if (mount.err) return mount.err;
  Result<FileSystemPtr> fs = dstFsService->GetFileSystemByMountInfo(mount.value);
  if (fs.err) return fs;
  if (IsLocalKind(fs.value->GetType())) {
    ctx_->SetCommonFlagsLocal();
    SetHiddenFlagsToLocalDefaults();
    processedSrcNfsPathInfo = nullptr;
  } else {
    // Kept until the process ends.
    ctx_->Watcher().AddWatch(real, mount.value);
  }
  return fs;
}

Result<FileSystemPtr> xoqcloneContext::getDestinationFsByPath(const std::string& real) {
  Result<MountInfoPtr> mount = getMountInfoByPath(real);
  if (mount.err) return mount.err;
  Result<FileSystemPtr> fs = dstFsService->GetFileSystemByMountInfo(mount.value);
  if (fs.err) return fs;
  if (IsLocalKind(fs.value->GetType())) {
    ctx_->SetCommonFlagsLocal();
    SetHiddenFlagsToLocalDefaults();
    processedDstNfsPathInfo = nullptr;
    fdSemChan = std::make_unique<Semaphore>(kLocalCreationUnits);
    creationLocks = std::make_unique<CreationLocks>();
  } else {
    ctx_->Watcher().AddWatch(real, mount.value);
  }
  return fs;
}

Result<FilePtr> xoqcloneContext::getDestinationRoot(const FileSystemPtr& fs, const std::string& path) {
  return fs->GetFile(path);
}

Error xoqcloneContext::run() {
  if (Error err = ctx_->ProcessCommonFlagsValues()) return err;
  if (Error err = CheckExperimentalFlags()) return err;
  ctx_->Watcher().StartWatchingMounts();
  chunkSizeGiven = chunkSize != 0;
  if (chunkSize == 0) chunkSize = kDefaultChunkSize;

  if (Error err = prepareSources()) return err;

  Error err;
  std::string real;
  Error dst_err = resolveDestination(dstPath, kRealpathAllUnlessNotDir, &real);
  resolvedDstPath = real;
  if (dst_err && Is(dst_err, kErrNotFound)) {
    err = placeIntoMissingDestination(dst_err);
  } else if (dst_err) {
    return Errorf("GetRoot dst_path err: {}", dst_err);
  } else {
    err = placeIntoExistingDestination();
  }
  if (!err && !placed) {
    ctx_->SetReturnValue(1);
  } else if (!err) {
    err = walkSources();
  }
  // Every file already queued is copied before the run ends, whichever way
  // it ends.
  finishCopier();
  return err;
}

Error xoqcloneContext::prepareSources() {
  for (size_t i = 0; i < srcPaths.size(); ++i) {
    const std::string& operand = srcPaths[i];
    Result<std::string> real = GetRealPath(operand, noDereferenceLinks ? kRealpathAllButLast : kRealpathAll);
    if (real.err) return real.err;
    resolvedSrcPaths[i] = real.value;
    if (Error err = ctx_->LoadNfsPathInfo(real.value)) {
      return Errorf("error loading source path info for path {}: {}", real.value, Wrap(err));
    }
    Result<NfsPathInfoPtr> info = ctx_->GetNfsPathInfo(real.value);
    if (info.err) return Errorf("error getting source path info for path {}: {}", real.value, Wrap(info.err));
    processedSrcNfsPathInfo = info.value;
    Result<FileSystemPtr> fs = getSourceFsByPath(real.value);
    if (fs.err) return Errorf("error getting source fs by path '{}': {}", real.value, Wrap(fs.err));
    Result<FilePtr> root = fs.value->GetFile(real.value);
    if (root.err) return Errorf("error getting source root for path '{}': {}", real.value, Wrap(root.err));
    srcRootsBySrcPath[real.value] = root.value;

    // Each source's own setting is put back before its walk (the walks
    // come after every source is prepared).
    srcCheckSpecialDirs[i] = processedSrcNfsPathInfo != nullptr && ctx_->IsRoot(*root.value);
    ctx_->SetCheckSpecialDirs(srcCheckSpecialDirs[i]);

    const uint64_t max_write = fs.value->GetFileSystemLimits().MaxWriteChunkSize;
    if (max_write != 0 && max_write < chunkSize) {
      chunkSize = max_write;
      if (chunkSizeGiven) {
        Stdout().Write(fmt::format("Changing chunk size to max chunk size on the source fs:  {}\n", chunkSize));
      }
    }
    const FsType kind = fs.value->GetType();
    if (IsLocalKind(kind)) processedSrcNfsPathInfo = nullptr;
    if (NeedsGlobalChunkLimit(kind)) isChunkGlobalLimitRequired = true;
    if (!IsLocalKind(kind)) allSourcesLocal = false;

    Result<PrintPathInfo> print = GetPrintPathInfo(operand, real.value, processedSrcNfsPathInfo);
    if (print.err) return Errorf("error preparing path info for a path {}: {}", operand, Wrap(print.err));
    srcPrintPathInfos[i] = std::make_shared<const PrintPathInfo>(std::move(print.value));
  }
  return nullptr;
}

Error xoqcloneContext::initCopier(const FileSystemPtr& dst_fs, bool chunk_size_given) {
  const uint64_t max_write = dst_fs->GetFileSystemLimits().MaxWriteChunkSize;
  if (max_write != 0 && max_write < chunkSize) {
    chunkSize = max_write;
    if (chunk_size_given) {
      Stdout().Write(fmt::format("Changing chunk size to max chunk size on the destination fs:  {}\n", chunkSize));
    }
  }
  Result<SparseMode> sparse = GetSparseModeByName(sparseModeOpt);
  if (sparse.err) return Errorf("error parsing --sparse option: {}", Wrap(sparse.err));
  // Entry tasks wait for the data copier's queue; they get threads of
  // their own so that waiting batch tasks can never hold the ones they
  // need (see the header). More of them than NFS calls in flight would
  // only wait for a call slot.
  entriesOnTasks = entries_on_tasks_for_test_ || !IsLocalKind(dst_fs->GetType());
  if (entriesOnTasks) {
    int64_t entry_threads = entry_threads_;
    if (entry_threads <= 0) {
      Result<int64_t> rpcs = ctx_->GetMaxRpcs();
      entry_threads = std::min<int64_t>(GetMaxThreads(), rpcs.ok() ? rpcs.value : GetMaxThreads());
    }
    entry_group_ = std::make_unique<WorkerGroup>(static_cast<int>(std::max<int64_t>(1, entry_threads)));
  }

  doneC = std::make_shared<Channel<bool>>(0);
  dc = KickoffCopier(*this, chunkSize, isVerbose, explicitNoPreserveMode, doneC, sparse.value, maxConcurrentChunks,
                     maxConcurrentFiles, maxConcurrentCopies, reqQueueSize, isChunkGlobalLimitRequired);
  // Between local trees the batch task that creates a small file copies
  // it too (see DataCopier::CopySmallFilesOnCaller).
  dc->CopySmallFilesOnCaller(!entriesOnTasks && allSourcesLocal);
  return nullptr;
}

void xoqcloneContext::finishCopier() {
  if (!dc) return;
  dc->EnqueueRequest(nullptr, nullptr, "");
  doneC->Receive();
  dc.reset();
}

Error xoqcloneContext::walkSources() {
  if (!isRecursive) return nullptr;
  for (const auto& [index, source] : walkList) {
    src_index = index;
    if (source->SameFsWithDst) {
      Result<std::string> src = ResolvePath(resolvedSrcPaths[index]);
      if (src.err) return Errorf("error resolving source path {}: {}", srcPaths[index], Wrap(src.err));
      Result<std::string> dst = ResolvePath(resolvedDstPath);
      if (dst.err) return Errorf("error resolving destination path {}: {}", dstPath, Wrap(dst.err));
      if (HoldsPath(src.value, dst.value)) samefolder = true;
    }
    source->ShouldProcessSubdirectories = true;
    if (!source->DestinationFile) return NewError("destination doesn't exist");
    dstPath = source->DestinationFile->Path();
    ctx_->SetCheckSpecialDirs(srcCheckSpecialDirs[index]);

    auto walker = NewWalkerBuilder(
        *ctx_, [this](const FilePtr& dir) { return shouldDescend(dir); },
        [this](const FileBatch& batch) { processBatch(batch); }, [this](const FilePtr& dir) { processDir(dir); },
        kWalkerStrategyQueue);
    // Between local trees a directory's batches are prepared by its reader,
    // one after another. The kernel creates in one directory one file at a
    // time, so a second batch of that directory only waited for the first
    // on the creation lock: with 50 batches of each of 50 directories in
    // flight, a copy of 200 directories of 1000 small files ran 900
    // threads, a third of its CPU in wake-ups, and took 6.8 s and 40 CPU
    // seconds against 1.4 s and 19 this way; a flat directory of 100k files
    // took 10.5 s against 6.3 s.
    if (!entriesOnTasks && allSourcesLocal) walker->SetProcessBatchesOnReader(true);
    if (Error err = walker->Walk(source)) return err;
  }
  return nullptr;
}

}  // namespace xoq::xoqclone
