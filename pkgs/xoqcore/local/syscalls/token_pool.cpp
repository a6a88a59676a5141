/*
 * Creates the token pool on first use and publishes it through an atomic pointer, so that later
 * look-ups take no lock.
 */
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "pkgs/xoqcore/frame/process_setup.h"

namespace xoq::syscalls {

namespace {

std::atomic<ShardedSemaphore*> g_pool{nullptr};
std::mutex g_pool_mu;

int64_t ProcessTokenCount() { return SyscallTokenPoolSize(); }

}  // namespace

// The fraction is dropped: a cap of 7 gives 6.3 and so 6 tokens.
int64_t TokenPoolSizeForCap(int cap) { return static_cast<int64_t>(static_cast<double>(cap) * 0.9); }

ShardedSemaphore& TokenPool() {
  ShardedSemaphore* p = g_pool.load(std::memory_order_acquire);
  if (p) return *p;
  std::lock_guard<std::mutex> lock(g_pool_mu);
  // Another thread may have made the pool while this one waited for the lock; without this second
  // look two pools could exist and the bound would double.
  p = g_pool.load(std::memory_order_relaxed);
  if (!p) {
    int64_t n = ProcessTokenCount();
    // With no tokens at all, the first Token would wait for ever.
    if (n < 1) n = 1;
    p = new ShardedSemaphore(n);  // lives until the process ends
    g_pool.store(p, std::memory_order_release);
  }
  return *p;
}

void SetTokenPoolSizeForTest(int64_t n) {
  // Replaced pools stay alive (a Token may still point at one) and reachable.
  static std::vector<std::unique_ptr<ShardedSemaphore>> retired;
  std::lock_guard<std::mutex> lock(g_pool_mu);
  retired.emplace_back(new ShardedSemaphore(n));
  g_pool.store(retired.back().get(), std::memory_order_release);
}

}  // namespace xoq::syscalls
