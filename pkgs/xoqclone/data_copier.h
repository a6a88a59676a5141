// The data copier: moves the data of regular files whose copies the tree
// side has already created or truncated.
//
// The tree side hands each file over with EnqueueRequest, through a
// bounded queue: a full queue holds the tree walk back when file data lags
// behind. A dispatcher takes the requests in queue order and runs at most
// maxConcurrentFiles file tasks at once. A file task opens the source and
// its copy, splits the data into chunks of chunkSize bytes copied by up to
// maxConcurrentChunks chunk tasks at once (leaving holes for all-zero
// chunks when sparseness is allowed), closes both, applies the file's
// final attributes and prints the verbose line. Files of more than one
// chunk also take a unit of the copy throttle (maxConcurrentCopies), and
// with the global chunk limit on every chunk being copied holds a unit of a
// semaphore of 90 percent of the thread cap. A failed file is reported by
// the dispatcher on standard error ("xoqclone: REASON") with exit code 1;
// the other files go on. Once the queue is closed and every file finished,
// true is put on the done queue.
//
// Threads. The dispatcher is a service loop that sleeps until a request,
// a completion or the close arrives (one mailbox). File and chunk tasks run
// on worker groups of the copier's own: the tree side's pooled tasks block
// in EnqueueRequest while the queue is full, and work that drains the queue
// must never wait behind them for a pooled thread. A file task waits for a
// copy-throttle unit, which a file gives back when it ends; a file ends on
// its chunk tasks, which wait only for I/O and for global chunk units (held
// by running chunk copies only), so chunk tasks have a group apart and are
// never queued behind file tasks. A file task is itself the first of its
// file's chunk tasks; the file's end (close, final attributes, completion)
// runs on whichever of them finishes last, so no task waits for the
// others. All chunk tasks of a file share its one copy session.
#ifndef XOQCLONE_DATA_COPIER_H_
#define XOQCLONE_DATA_COPIER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "pkgs/xoqclone/copy_request.h"
#include "pkgs/xoqclone/sparse_mode.h"
#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/mailbox.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/worker_group.h"
#include "pkgs/xoqcore/fs/attributes.h"

namespace xoq::xoqclone {

// Where the copier records a failure's exit code (the command object).
class CtxWithErrorCode {
 public:
  virtual ~CtxWithErrorCode() = default;
  // Records a non-zero exit code; called from any task.
  virtual void SetReturnValue(int32_t code) = 0;
};

// The done queue: the dispatcher puts true on it and waits until it is taken.
using DoneQueue = std::shared_ptr<Channel<bool>>;

struct fileJob;

class DataCopier : public std::enable_shared_from_this<DataCopier> {
 public:
  // Queues the copy of file (a regular file whose DestinationFile is in
  // place) under name, to end with attr applied (null: an empty builder;
  // the source's size is added when attr lacks one). Waits while the queue
  // is full. A file that is not a regular source entry is refused: "invalid
  // enqueue\n" on standard error, exit code 1, nothing queued. Neither file
  // nor attr closes the queue. REQUIRES: nothing is queued after the close.
  void EnqueueRequest(const XoqCloneFilePtr& file, std::shared_ptr<AttributesBuilder> attr, const std::string& name);

  // Lets EnqueueRequest copy a file of one chunk at most itself, on the
  // calling task, unless a queued request waits for a file slot: the file
  // then costs no hand-over to the dispatcher and a file task and back,
  // which for a small local file costs more than its copy. With every slot
  // taken the caller waits for one rather than queue the file: once files
  // went through the queue, every later one had to follow them there (the
  // queued keep their turn), and the copy ran at the dispatcher's pace (a
  // 200k-file copy with 50 callers for 40 slots took 5x longer, for twice
  // the CPU). Slots are held only by copies on callers and by running file
  // tasks, so the wait never waits for queued work. Such a copy holds its
  // slot like a file task and waits only for I/O, for open-file units and
  // for global chunk units (held by running copies only). Meant for callers
  // whose files are all on the OS backend (an NFS file waits for replies
  // the caller's next entries would wait behind). Set before the first
  // request.
  void CopySmallFilesOnCaller(bool on) { smallFilesOnCaller = on; }

  // Test seams: units free now.
  int64_t FreeCopyThrottleUnits() { return concurrentCopyThrottle.Available(); }
  // Requests that went through the queue so far.
  int64_t QueuedRequests() const { return queuedRequests.load(); }
  // -1 when the global chunk limit is off.
  int64_t FreeGlobalChunkUnits() { return isGlobalChunkLimitOn ? chunkSemCGlobal->Available() : -1; }
  int64_t GlobalChunkUnits() const { return isGlobalChunkLimitOn ? chunkSemCGlobal->Size() : -1; }

  // Use KickoffCopier.
  DataCopier(CtxWithErrorCode& ctx, uint64_t chunk_size, bool verbose, bool explicit_no_preserve_mode, DoneQueue done,
             SparseMode sparse_mode, int64_t max_chunks, int64_t max_files, int64_t max_copies, int64_t queue_size,
             int64_t global_chunk_units, int chunk_threads);

 private:
  friend std::shared_ptr<DataCopier> KickoffCopier(CtxWithErrorCode&, uint64_t, bool, bool, DoneQueue, SparseMode,
                                                   int64_t, int64_t, int64_t, int64_t, bool);
  struct RequestEvent {
    CopyRequestPtr req;
  };
  struct CloseEvent {};
  // A completion without a request: a file copied on its caller gave its
  // slot back while requests waited for one.
  using Event = std::variant<RequestEvent, completion, CloseEvent>;

  // The dispatcher's loop (one service thread).
  void listenLoop();
  void reportFailure(const completion& c);
  // Starts the file task of req on the file group.
  void handleFileAsync(CopyRequestPtr req);
  void fileTask(const CopyRequestPtr& req);
  // Starts one more chunk task of the file on the chunk group.
  void copyChunkAsync(const std::shared_ptr<fileJob>& job);
  // A chunk task: copies the file's next chunk while one is left and no
  // chunk failed; the last chunk task of the file to end finishes it.
  void copyChunks(const std::shared_ptr<fileJob>& job);
  // Copies the file's next chunk unless none is left or a chunk failed;
  // false when it copied none.
  bool copyNextChunk(fileJob& job);
  // Closes the copy session, gives the throttle unit back, applies the
  // final attributes, prints the verbose line and sends the completion.
  void finishFile(const std::shared_ptr<fileJob>& job);
  void complete(const CopyRequestPtr& req, Error err);
  // A unit of fileSlots when one is free now.
  bool takeFileSlot();
  // A unit of fileSlots, waiting while none is free; false, without one,
  // once a queued request waits for a slot (it keeps its turn).
  bool takeFileSlotUnlessQueued();
  // Gives a unit of fileSlots back and wakes a caller waiting for one.
  void releaseFileSlot();
  // Copies req on the calling task when it qualifies (CopySmallFilesOnCaller).
  bool tryCopyOnCaller(const CopyRequestPtr& req);
  bool allowDestinationSparseness(const FileAttributes& attrs) const;

  const int64_t maxConcurrentChunks;
  const int64_t maxConcurrentFiles;
  const int64_t maxConcurrentCopies;
  const bool isGlobalChunkLimitOn;
  const std::unique_ptr<Semaphore> chunkSemCGlobal;
  // Dispatcher thread only: file tasks it started and not yet completed.
  int64_t filesInFlight = 0;
  // Units free of maxConcurrentFiles, taken by the dispatcher for each
  // file task and by each copy on a caller.
  std::atomic<int64_t> fileSlots;
  // Requests the dispatcher holds that wait for a file slot; a copy on a
  // caller that gives its slot back while some wait wakes the dispatcher.
  std::atomic<int64_t> waitingForSlot{0};
  // Callers that wait for a slot (takeFileSlotUnlessQueued) sleep on
  // slotFreed; callersWaiting lets a release skip the lock when none do.
  std::mutex slotMu;
  std::condition_variable slotFreed;
  std::atomic<int64_t> callersWaiting{0};
  std::atomic<int64_t> queuedRequests{0};
  bool smallFilesOnCaller = false;
  const uint64_t chunkSize;
  // The request queue's room: a unit per request queued and not yet given
  // a file slot.
  Semaphore reqQueue;
  Semaphore concurrentCopyThrottle;
  const bool isVerbose;
  const DoneQueue doneC;
  const SparseMode sparseMode;
  CtxWithErrorCode& ctx;
  const bool explicitNoPreserveMode;

  // Requests, completions (fileCompletionC) and the close, in arrival order.
  Mailbox<Event> events_;
  WorkerGroup file_group_;
  WorkerGroup chunk_group_;
};

using DataCopierPtr = std::shared_ptr<DataCopier>;

// A new data copier whose dispatcher is already running. ctx must outlive
// the done signal. The chunk tasks of all files together hold at most 90
// percent of CalibrateMaxThreads units when global_chunk_limit_on. Limits
// below 1 count as 1. REQUIRES: chunk_size > 0.
DataCopierPtr KickoffCopier(CtxWithErrorCode& ctx, uint64_t chunk_size, bool verbose, bool explicit_no_preserve_mode,
                            DoneQueue done, SparseMode sparse_mode, int64_t max_concurrent_chunks,
                            int64_t max_concurrent_files, int64_t max_concurrent_copies, int64_t req_queue_size,
                            bool global_chunk_limit_on);

}  // namespace xoq::xoqclone

#endif  // XOQCLONE_DATA_COPIER_H_
