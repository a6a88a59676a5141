/*
 * Keeps one process-wide timing behind a mutex; readers get a copy, so a later change does not
 * alter values already taken.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_timing.h"

#include <mutex>

namespace xoq::nfs {

namespace {
std::mutex g_mu;
RpcTiming g_timing;
}  // namespace

RpcTiming CurrentRpcTiming() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_timing;
}

void SetRpcTimingForTest(const RpcTiming& timing) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_timing = timing;
}

void ResetRpcTimingForTest() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_timing = RpcTiming{};
}

}  // namespace xoq::nfs
