// The data copier's file and chunk tasks (data_copier.h).
//
// A file of n chunks gets k = min(maxConcurrentChunks, n) chunk tasks: the
// file task itself and k - 1 more on the chunk group. Each takes the next
// chunk not yet taken, in offset order, until none is left or a chunk has
// failed, so at most k chunks of the file are in flight and no chunk starts
// after a failure. Instead of the file task waiting for its chunks, the
// chunk task that ends last finishes the file.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "pkgs/xoqclone/copy_modes.h"
#include "pkgs/xoqclone/data_copier.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/attr_fallback.h"

namespace xoq::xoqclone {

// One file being copied, shared by its chunk tasks.
struct fileJob {
  std::shared_ptr<DataCopier> copier;
  CopyRequestPtr req;
  std::shared_ptr<CopyFileSession> session;
  uint64_t size = 0;
  int64_t chunks = 0;
  bool holes = false;
  bool throttled = false;
  // The copy's final mode when the request carries none and the copy is
  // new (see fileTask).
  bool has_default_mode = false;
  uint32_t default_mode = 0;
  // The index of the next chunk to take.
  std::atomic<int64_t> next{0};
  // Chunk tasks not yet ended.
  std::atomic<int64_t> running{0};
};

void DataCopier::handleFileAsync(CopyRequestPtr req) {
  file_group_.Run([self = shared_from_this(), req = std::move(req)] { self->fileTask(req); });
}

bool DataCopier::allowDestinationSparseness(const FileAttributes& attrs) const {
  switch (sparseMode) {
    case SparseAlways:
      return true;
    case SparseNever:
      return false;
    case SparseAuto:
      return attrs.IsSparse();
  }
  debuglog::Logf("Warning: unexpected DataCopier.sparseMode value: {}\n. Falling back to auto sparseness detection",
                 static_cast<int32_t>(sparseMode));
  return attrs.IsSparse();
}

void DataCopier::fileTask(const CopyRequestPtr& req) {
  XoqCloneFile& xc = *req->xcFile;
  Result<AttributesPtr> attrs = xc.Attributes();
  if (attrs.err) {
    complete(req, Errorf("error getting attributes of {}: {}", xc.Path(), attrs.err));
    return;
  }
  auto job = std::make_shared<fileJob>();
  job->copier = shared_from_this();
  job->req = req;
  job->size = attrs.value->Size();
  job->chunks = static_cast<int64_t>(std::ceil(static_cast<double>(job->size) / static_cast<double>(chunkSize)));
  if (!req->attr->HasSize()) req->attr->AddSize(job->size);
  if (!req->attr->HasMode() && xc.DstCreated && !explicitNoPreserveMode) {
    // From the attributes at hand: the copy's reads drop them, and the
    // entry would read them again at the end only for this.
    const FileAttributes& a = *attrs.value;
    job->default_mode = NewlyCopiedMode(a.Mode(), a.Type() == XOQType::kDirectory, ProcessUmask());
    job->has_default_mode = true;
  }
  job->holes = allowDestinationSparseness(*attrs.value);
  if (job->holes) {
    debuglog::Logf("Sparseness enabled for destination {}",
                   xc.DestinationFile ? xc.DestinationFile->Path() : std::string());
  }
  job->throttled = job->chunks > 1;
  if (job->throttled) concurrentCopyThrottle.Acquire(1);
  Result<std::shared_ptr<CopyFileSession>> session = xc.OpenCopy();
  if (session.err) {
    if (job->throttled) concurrentCopyThrottle.Release(1);
    complete(req, Errorf("error opening file: {}", Wrap(session.err)));
    return;
  }
  job->session = std::move(session.value);
  int64_t tasks = std::min(maxConcurrentChunks, job->chunks);
  if (tasks == 0) {
    finishFile(job);
    return;
  }
  if (tasks > 1 && !job->holes) {
    // The first chunk shows whether the kernel copies between the two
    // files. If it does, this task copies the other chunks too, one after
    // the other: the kernel writes a file's chunks one at a time under the
    // file's lock, and more tasks would only spin on that lock (four tasks
    // cost a 1 GiB copy four times the CPU, for no time saved).
    copyNextChunk(*job);
    if (job->session->KernelCopies()) tasks = 1;
  }
  job->running.store(tasks);
  for (int64_t i = 1; i < tasks; ++i) copyChunkAsync(job);
  copyChunks(job);
}

void DataCopier::copyChunkAsync(const std::shared_ptr<fileJob>& job) {
  chunk_group_.Run([job] { job->copier->copyChunks(job); });
}

bool DataCopier::copyNextChunk(fileJob& job) {
  const int64_t i = job.next.fetch_add(1);
  if (i >= job.chunks || job.req->HasChunkCopyError()) return false;
  Semaphore* global = chunkSemCGlobal.get();
  // Held by running chunk copies only, so waiting for one never waits for
  // work still queued.
  if (global) global->Acquire(1);
  const uint64_t offset = static_cast<uint64_t>(i) * chunkSize;
  const uint64_t length = std::min<uint64_t>(chunkSize, job.size - offset);
  Error err = job.session->CopyFileData(static_cast<int64_t>(offset), length, job.holes);
  if (global) global->Release(1);
  if (err) job.req->TryStoreChunkCopyError(err);
  return true;
}

void DataCopier::copyChunks(const std::shared_ptr<fileJob>& job) {
  while (copyNextChunk(*job)) {
  }
  if (job->running.fetch_sub(1) == 1) finishFile(job);
}

void DataCopier::finishFile(const std::shared_ptr<fileJob>& job) {
  const CopyRequestPtr& req = job->req;
  XoqCloneFile& xc = *req->xcFile;
  // Closed before the file counts as done: the copy's data is safe only
  // once its close succeeded (an NFS COMMIT, the kernel's writeback). A
  // source that fails to close loses nothing.
  job->session->srcSession->Close();
  Error close_err = job->session->dstSession->Close();
  if (job->throttled) concurrentCopyThrottle.Release(1);
  if (Error chunk_err = req->ChunkCopyError()) {
    complete(req, Errorf("error copying file {}: {}", xc.Path(), Wrap(chunk_err)));
    return;
  }
  const FilePtr& dst = xc.DestinationFile;
  if (close_err) {
    complete(req, Errorf("error closing file {}: {}", dst->Path(), Wrap(close_err)));
    return;
  }
  AttributesBuilder& attr = *req->attr;
  if (!attr.HasMode() && xc.DstCreated) {
    if (explicitNoPreserveMode) {
      attr.AddMode(0666 & ~ProcessUmask());
    } else if (job->has_default_mode) {
      attr.AddMode(job->default_mode);
    } else {
      Result<uint32_t> mode = xc.GetNewlyCopiedFilePermissions();
      if (mode.err) {
        complete(req, Errorf("error getting attributes of {}: {}", xc.Path(), mode.err));
        return;
      }
      attr.AddMode(mode.value);
    }
  }
  if (Error err = ChangeDestFileAttrWithOwnershipFallback(dst, attr)) {
    complete(req, Errorf("error chmod at completion of file {}: {}", dst->Path(), err));
    return;
  }
  if (isVerbose) Stdout().Printf("'{}' -> '{}'\n", xc.PrintSrc(xc.Path()), xc.PrintDst(dst->Path(), true));
  complete(req, nullptr);
}

}  // namespace xoq::xoqclone
