// What the data and attribute steps of one extraction share: the settings
// they read, the budget of chunks being written, the threads that write
// them, and the finalizer. The extract operation owns one for its run and
// passes it to every entry task.
#ifndef XOQARC_EXTRACT_EXTRACT_SHARED_H_
#define XOQARC_EXTRACT_EXTRACT_SHARED_H_

#include <cstdint>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/extract/finalizer.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/worker_group.h"

namespace xoq::xoqarc {

// The most threads the write tasks get by default: beyond it more writes in
// flight only queue in the kernel or on the NFS client's own bound (1024
// calls), and each thread costs its stack.
inline constexpr int kMaxWriteThreads = 1024;

struct ExtractSettings {
  // Owner and group from the archive (--same-owner).
  bool sameOwner = false;
  // Modes from the archive as they are, else less the process umask.
  bool samePermissions = false;
  // Chunks being written at once in the whole extraction (ConcurrentChunks).
  int64_t concurrentChunks = 2500;
  // Threads writing chunks at most; 0 means concurrentChunks, capped at
  // kMaxWriteThreads.
  int writeThreads = 0;
};

class ExtractShared {
 public:
  // chunk_pool (where the reader's chunks come from and go back to) and
  // finalizer are not owned and outlive this object.
  ExtractShared(const ExtractSettings& settings, ChunkPool* chunk_pool, FileAttributesFinalizer* finalizer);
  // Waits for nothing: every data step has returned before (each waits for
  // its own write tasks).
  ~ExtractShared() = default;
  ExtractShared(const ExtractShared&) = delete;
  ExtractShared& operator=(const ExtractShared&) = delete;

  const bool sameOwner;
  const bool samePermissions;
  ChunkPool* const chunkPool;
  FileAttributesFinalizer* const finalizer;
  // One unit per chunk being written (ConcurrentChunks units).
  Semaphore totalChunkThrottle;
  // The write tasks run here, never on the pool: entry tasks are pooled and
  // wait for throttle units and for their own writes, so writes queued
  // behind them on the pool would never run once they fill its cap.
  WorkerGroup writeTasks;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_EXTRACT_SHARED_H_
