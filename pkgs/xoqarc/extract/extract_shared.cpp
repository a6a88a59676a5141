/*
 * Derives an extraction's chunk budget and write thread count from its settings, each at least 1.
 */
#include "pkgs/xoqarc/extract/extract_shared.h"

namespace xoq::xoqarc {

namespace {

int WriteThreads(const ExtractSettings& s) {
  // An explicit count is not capped; a negative one counts as 0.
  if (s.writeThreads > 0) return s.writeThreads;
  int64_t n = s.concurrentChunks;
  // Clamped before the cast, so a huge count cannot wrap: 2500 gives 1024.
  return n < 1 ? 1 : n > kMaxWriteThreads ? kMaxWriteThreads : static_cast<int>(n);
}

}  // namespace

// The budget has no upper cap: 2500 stays 2500 units.
ExtractShared::ExtractShared(const ExtractSettings& settings, ChunkPool* chunk_pool,
                             FileAttributesFinalizer* finalizer)
    : sameOwner(settings.sameOwner),
      samePermissions(settings.samePermissions),
      chunkPool(chunk_pool),
      finalizer(finalizer),
      totalChunkThrottle(settings.concurrentChunks < 1 ? 1 : settings.concurrentChunks),
      writeTasks(WriteThreads(settings)) {}

}  // namespace xoq::xoqarc
