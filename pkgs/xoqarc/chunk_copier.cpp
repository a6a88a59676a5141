/*
 * Splits a section into chunk writes that run on a worker group under a shared budget. The
 * scheduling loop takes a unit and counts the task on done before starting it. An error in slot
 * stops further scheduling, but tasks already started still finish.
 */
#include "pkgs/xoqarc/chunk_copier.h"

#include <algorithm>

#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

ChunkCopier::ChunkCopier(std::size_t chunk_size, std::shared_ptr<Semaphore> throttle)
    : chunkSize_(std::max<std::size_t>(chunk_size, 1)),
      totalChunkThrottle_(std::move(throttle)),
      group_(std::make_shared<WorkerGroup>(
          static_cast<int>(std::min<int64_t>(totalChunkThrottle_->Size(), kMaxChunkWriteThreads)))) {}

void ChunkCopier::SetMaxThreads(int threads) {
  group_->SetMaxThreads(static_cast<int>(std::min<int64_t>(totalChunkThrottle_->Size(), std::max(threads, 1))));
}

void ChunkCopier::CopyChunkedAsync(std::shared_ptr<GetterSectionAt> src, WriterAt& dst, int64_t dst_offset,
                                   std::size_t length, WaitGroup& done, AsyncErrorSlot& slot) {
  // With chunkSize_ 4 and length 10, offsets 0, 4 and 8 give chunks of 4, 4 and 2 bytes.
  for (std::size_t off = 0; off < length && !slot.Get(); off += chunkSize_) {
    const std::size_t n = std::min(chunkSize_, length - off);
    totalChunkThrottle_->Acquire();
    done.Add();
    group_->Run([src, &dst, dst_offset, off, n, &done, &slot, throttle = totalChunkThrottle_] {
      Error err = CopyFileChunk(*src, static_cast<int64_t>(off), dst, dst_offset + static_cast<int64_t>(off), n,
                                /*holes_allowed=*/false);
      if (err) SetAsyncErr(slot, CheckReadPermissionError(err));
      throttle->Release();
      // Done comes last: after it the caller may destroy dst and slot.
      done.Done();
    });
  }
}

}  // namespace xoq::xoqarc
