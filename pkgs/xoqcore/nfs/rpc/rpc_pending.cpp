/*
 * Spreads registrations over shards by xid modulo 64, so ids 1 and 65 share a lock while 1 and 2
 * do not.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_pending.h"

namespace xoq::nfs {

bool PendingCalls::Insert(uint32_t xid, PendingCall* call) {
  Shard& s = ShardOf(xid);
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls.try_emplace(xid, call).second;
}

bool PendingCalls::Remove(uint32_t xid) {
  Shard& s = ShardOf(xid);
  std::lock_guard<std::mutex> lock(s.mu);
  return s.calls.erase(xid) > 0;
}

bool PendingCalls::Deliver(uint32_t xid, Record&& reply) {
  Shard& s = ShardOf(xid);
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.calls.find(xid);
  if (it == s.calls.end()) return false;
  PendingCall* call = it->second;
  s.calls.erase(it);
  // Still under the shard's lock: a concurrent Remove of this xid waits until the call's pointer
  // is no longer used.
  call->Deliver(std::move(reply));
  return true;
}

void PendingCalls::SignalFired(const FailureSignal* signal) {
  for (Shard& s : shards_) {
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& [xid, call] : s.calls) call->SignalFired(signal);
  }
}

std::size_t PendingCalls::Size() {
  std::size_t n = 0;
  // Shards are locked one by one, so under traffic the sum may match no single moment.
  for (Shard& s : shards_) {
    std::lock_guard<std::mutex> lock(s.mu);
    n += s.calls.size();
  }
  return n;
}

}  // namespace xoq::nfs
