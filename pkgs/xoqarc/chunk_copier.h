// Writing one section of bytes to a positional writer in chunks, many at
// once: the archive file's side of the batched writer (WriterAtAsync).
//
// Each chunk holds one unit of the shared chunk budget while it is written,
// taken before its task starts. The chunk tasks run on a worker group of the
// copier's own: the task that schedules them (the writer's batches task)
// and the walker tasks behind it wait for them, so they must never queue
// behind pooled work.
#ifndef XOQARC_CHUNK_COPIER_H_
#define XOQARC_CHUNK_COPIER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pkgs/xoqarc/async_error.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/common/worker_group.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"

namespace xoq::xoqarc {

// Threads that write chunks at once, at most; the budget bounds chunks in
// flight. A local file system takes the writes of one file one at a time
// (the file's lock), so two threads keep it busy and more only contend:
// measured on four 1 GiB files, 128 threads took 8.2 s, 8 threads 5.1 s;
// and the waiters spin on the lock: 8 threads spent 7 to 25 s of CPU on
// those files where 2 spent 5.4 to 10 s (1M small files: 31 to 37 s
// against 26 to 28 s), in the same wall time.
// Over NFS each chunk is a round trip, and many in flight hide the latency.
inline constexpr int kMaxChunkWriteThreads = 2;
inline constexpr int kMaxChunkWriteThreadsNfs = 128;

class ChunkCopier {
 public:
  // chunk_size: bytes per chunk (at least 1); throttle: the budget shared
  // with the batched writer's reads.
  ChunkCopier(std::size_t chunk_size, std::shared_ptr<Semaphore> throttle);

  // Copies length bytes of src (from its offset 0) to dst at dst_offset, in
  // chunks of chunkSize, each on a task of its own, while slot stays empty.
  // Every task started is counted on done (Add before it starts, Done when
  // it ends). A chunk's failure, through CheckReadPermissionError, goes to
  // SetAsyncErr(slot): a full disk or a file-size limit ends the process.
  // REQUIRES: src and dst stay valid until done reaches zero.
  void CopyChunkedAsync(std::shared_ptr<GetterSectionAt> src, WriterAt& dst, int64_t dst_offset, std::size_t length,
                        WaitGroup& done, AsyncErrorSlot& slot);

  // The cap on chunk tasks running at once (never above the budget).
  void SetMaxThreads(int threads);

  std::size_t chunkSize() const { return chunkSize_; }
  const std::shared_ptr<Semaphore>& totalChunkThrottle() const { return totalChunkThrottle_; }

 private:
  std::size_t chunkSize_;
  std::shared_ptr<Semaphore> totalChunkThrottle_;
  std::shared_ptr<WorkerGroup> group_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_CHUNK_COPIER_H_
