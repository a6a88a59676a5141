// The data copier's set-up, request queue and dispatcher; the file and
// chunk tasks are in file_copy.cpp.
#include "pkgs/xoqclone/data_copier.h"

#include <algorithm>
#include <deque>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/frame/max_threads.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqclone {

namespace {

int64_t AtLeastOne(int64_t v) { return v < 1 ? 1 : v; }

// Thread counts of a group, from a limit that may exceed an int.
int GroupCap(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 1, 1 << 30)); }

}  // namespace

DataCopier::DataCopier(CtxWithErrorCode& ctx_in, uint64_t chunk_size, bool verbose, bool explicit_no_preserve_mode,
                       DoneQueue done, SparseMode sparse_mode, int64_t max_chunks, int64_t max_files,
                       int64_t max_copies, int64_t queue_size, int64_t global_chunk_units, int chunk_threads)
    : maxConcurrentChunks(AtLeastOne(max_chunks)),
      maxConcurrentFiles(AtLeastOne(max_files)),
      maxConcurrentCopies(AtLeastOne(max_copies)),
      isGlobalChunkLimitOn(global_chunk_units > 0),
      chunkSemCGlobal(global_chunk_units > 0 ? std::make_unique<Semaphore>(global_chunk_units) : nullptr),
      fileSlots(AtLeastOne(max_files)),
      chunkSize(chunk_size),
      reqQueue(AtLeastOne(queue_size)),
      concurrentCopyThrottle(maxConcurrentCopies),
      isVerbose(verbose),
      doneC(std::move(done)),
      sparseMode(sparse_mode),
      ctx(ctx_in),
      explicitNoPreserveMode(explicit_no_preserve_mode),
      // A file task runs as soon as it has a file slot.
      file_group_(GroupCap(maxConcurrentFiles)),
      chunk_group_(chunk_threads < 1 ? 1 : chunk_threads) {}

DataCopierPtr KickoffCopier(CtxWithErrorCode& ctx, uint64_t chunk_size, bool verbose, bool explicit_no_preserve_mode,
                            DoneQueue done, SparseMode sparse_mode, int64_t max_concurrent_chunks,
                            int64_t max_concurrent_files, int64_t max_concurrent_copies, int64_t req_queue_size,
                            bool global_chunk_limit_on) {
  if (chunk_size == 0) Panic("KickoffCopier: chunk size 0");
  int64_t global_units = 0;
  int chunk_threads;
  if (global_chunk_limit_on) {
    global_units = static_cast<int64_t>(0.9 * CalibrateMaxThreads());
    if (global_units < 1) global_units = 1;
    // More chunk threads than units would only wait for units.
    chunk_threads = GroupCap(global_units);
  } else {
    // Chunks blocked in NFS calls are bounded by the client's RPC slots;
    // the threads that wait there are bounded like the system-call tokens.
    chunk_threads = GroupCap(static_cast<int64_t>(GetMaxThreads()) * 9 / 10);
  }
  auto dc = std::make_shared<DataCopier>(ctx, chunk_size, verbose, explicit_no_preserve_mode, std::move(done),
                                         sparse_mode, max_concurrent_chunks, max_concurrent_files,
                                         max_concurrent_copies, req_queue_size, global_units, chunk_threads);
  StartService([dc] { dc->listenLoop(); });
  return dc;
}

void DataCopier::EnqueueRequest(const XoqCloneFilePtr& file, std::shared_ptr<AttributesBuilder> attr,
                                const std::string& name) {
  if (!file && !attr) {
    events_.Post(CloseEvent{});
    return;
  }
  if (!file || !file->Inner || file->Inner->Type() != XOQType::kRegular) {
    PrintError("invalid enqueue\n");
    ctx.SetReturnValue(1);
    return;
  }
  if (!attr) attr = std::make_shared<AttributesBuilder>();
  auto req = std::make_shared<copyRequest>(file, std::move(attr), name);
  if (smallFilesOnCaller && tryCopyOnCaller(req)) return;
  reqQueue.Acquire(1);
  queuedRequests.fetch_add(1, std::memory_order_relaxed);
  events_.Post(RequestEvent{std::move(req)});
}

bool DataCopier::takeFileSlot() {
  int64_t free = fileSlots.load();
  while (free > 0) {
    if (fileSlots.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

bool DataCopier::takeFileSlotUnlessQueued() {
  for (;;) {
    // Queued requests keep their turn.
    if (waitingForSlot.load() > 0) return false;
    if (takeFileSlot()) return true;
    std::unique_lock<std::mutex> lock(slotMu);
    // seq_cst pairs with releaseFileSlot: either the releaser sees this
    // waiter and wakes it under the lock, or the test below sees the unit.
    callersWaiting.fetch_add(1, std::memory_order_seq_cst);
    if (fileSlots.load(std::memory_order_seq_cst) <= 0 && waitingForSlot.load() == 0) slotFreed.wait(lock);
    callersWaiting.fetch_sub(1, std::memory_order_seq_cst);
  }
}

void DataCopier::releaseFileSlot() {
  fileSlots.fetch_add(1, std::memory_order_seq_cst);
  if (callersWaiting.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> lock(slotMu);
  slotFreed.notify_one();
}

bool DataCopier::tryCopyOnCaller(const CopyRequestPtr& req) {
  if (waitingForSlot.load() > 0) return false;
  Result<AttributesPtr> attrs = req->xcFile->Attributes();
  if (attrs.err || attrs.value->Size() > chunkSize) return false;
  if (!takeFileSlotUnlessQueued()) return false;
  req->onCaller = true;
  fileTask(req);
  return true;
}

void DataCopier::listenLoop() {
  // A file task holds a unit of fileSlots from its start to its
  // completion.
  std::deque<CopyRequestPtr> queued;
  bool closed = false;
  for (;;) {
    for (;;) {
      while (!queued.empty() && takeFileSlot()) {
        CopyRequestPtr req = std::move(queued.front());
        queued.pop_front();
        ++filesInFlight;
        reqQueue.Release(1);
        handleFileAsync(std::move(req));
      }
      waitingForSlot.store(static_cast<int64_t>(queued.size()));
      // A copy on a caller that gives its slot back after this test sees
      // the count above and posts a completion without a request.
      if (queued.empty() || fileSlots.load() <= 0) break;
    }
    // Copies on callers all ended before the close: their callers had
    // returned from EnqueueRequest.
    if (closed && filesInFlight == 0 && queued.empty()) break;
    Event e = events_.Take();
    if (auto* r = std::get_if<RequestEvent>(&e)) {
      queued.push_back(std::move(r->req));
    } else if (auto* c = std::get_if<completion>(&e)) {
      if (!c->req) continue;  // a slot came back: taken above
      --filesInFlight;
      releaseFileSlot();
      if (c->err) reportFailure(*c);
    } else {
      closed = true;
    }
  }
  doneC->Send(true);
}

void DataCopier::reportFailure(const completion& c) {
  Error err = c.err;
  if (Is(err, kErrIsDirectory)) {
    const XoqCloneFile& xc = *c.req->xcFile;
    const std::string dst = xc.DestinationFile ? xc.DestinationFile->Path() : std::string();
    err = Errorf("cannot overwrite directory '{}' with non-directory", xc.PrintDst(dst, false));
  }
  PrintErrorf("xoqclone: {}\n", err);
  ctx.SetReturnValue(1);
}

void DataCopier::complete(const CopyRequestPtr& req, Error err) {
  if (!req->onCaller) {
    events_.Post(completion{req, std::move(err)});
    return;
  }
  if (err) reportFailure(completion{req, std::move(err)});
  releaseFileSlot();
  if (waitingForSlot.load() > 0) events_.Post(completion{});
}

}  // namespace xoq::xoqclone
