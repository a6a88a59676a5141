// The calls waiting for replies, by transaction id (internal to the RPC
// client and its tests).
//
// A call registers itself before its first send and stays registered for
// all its attempts. A socket failure (rare) visits every registered call. A connection's reader takes the registration out and
// hands the reply over in one step under the shard's lock, so a call that
// gives up (Remove) either gets the reply or is sure no reply will reach it
// later: a reply that finds no registration is dropped.
#ifndef XOQCORE_NFS_RPC_RPC_PENDING_H_
#define XOQCORE_NFS_RPC_RPC_PENDING_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "pkgs/xoqcore/nfs/rpc/rpc_signal.h"
#include "pkgs/xoqcore/nfs/wire/xdr_record.h"

namespace xoq::nfs {

// One call's meeting point with its reply (room for one reply) and with the
// failure of the socket it waits on.
class PendingCall {
 public:
  // Before each attempt's wait: watch signal (and forget an earlier firing).
  void Watch(const FailureSignal* signal) {
    std::lock_guard<std::mutex> lock(mu_);
    watched_ = signal;
    fired_ = false;
  }
  // Called for every signal that fires, while the call is registered.
  void SignalFired(const FailureSignal* signal) {
    std::lock_guard<std::mutex> lock(mu_);
    if (watched_ != signal) return;
    fired_ = true;
    cv_.notify_one();
  }
  void Deliver(Record&& reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(reply);
    has_reply_ = true;
    cv_.notify_one();
  }
  // Waits until a reply came, the watched signal fired or the deadline
  // passed; then stops watching.
  template <class TimePoint>
  void WaitUntil(const TimePoint& deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return has_reply_ || fired_; });
    watched_ = nullptr;
  }
  bool HasReply() {
    std::lock_guard<std::mutex> lock(mu_);
    return has_reply_;
  }
  bool Fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  // REQUIRES: HasReply(), and the call is no longer registered.
  Record& reply() { return reply_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const FailureSignal* watched_ = nullptr;
  bool has_reply_ = false;
  bool fired_ = false;
  Record reply_;
};

class PendingCalls {
 public:
  // False when xid is taken already (ids wrap after 2^32 calls).
  bool Insert(uint32_t xid, PendingCall* call);
  // True when the registration was still there (no reply will come).
  bool Remove(uint32_t xid);
  // Hands reply to the call registered under xid and removes it; false
  // (reply dropped) when none is.
  bool Deliver(uint32_t xid, Record&& reply);
  // Wakes every registered call that watches signal.
  void SignalFired(const FailureSignal* signal);
  std::size_t Size();

 private:
  static constexpr std::size_t kShards = 64;
  struct alignas(64) Shard {
    std::mutex mu;
    std::unordered_map<uint32_t, PendingCall*> calls;
  };
  Shard& ShardOf(uint32_t xid) { return shards_[xid % kShards]; }
  std::array<Shard, kShards> shards_;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_PENDING_H_
