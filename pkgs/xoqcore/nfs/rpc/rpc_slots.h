// The in-flight limit of an RPC client: at most `size` holders at a time.
//
// Taking and giving back a slot is one atomic operation while slots are
// free; only callers that must wait touch a lock. Waiters are served in
// turn with newcomers: a newcomer never takes a slot that a waiter is owed.
#ifndef XOQCORE_NFS_RPC_RPC_SLOTS_H_
#define XOQCORE_NFS_RPC_RPC_SLOTS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace xoq::nfs {

class RpcSlots {
 public:
  explicit RpcSlots(int64_t size) : size_(size < 1 ? 1 : size) {}
  RpcSlots(const RpcSlots&) = delete;
  RpcSlots& operator=(const RpcSlots&) = delete;

  void Acquire() {
    // count_ is holders plus waiters.
    if (count_.fetch_add(1) < size_) return;
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return handed_ > 0; });
    --handed_;
  }

  void Release() {
    if (count_.fetch_sub(1) <= size_) return;
    // Someone waits (or is about to): hand the slot over.
    std::lock_guard<std::mutex> lock(mu_);
    ++handed_;
    cv_.notify_one();
  }

 private:
  const int64_t size_;
  std::atomic<int64_t> count_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t handed_ = 0;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_SLOTS_H_
