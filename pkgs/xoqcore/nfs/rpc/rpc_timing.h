// Deadlines of the RPC client and its transport, with a seam for tests.
//
// In production every deadline is 60 seconds and the retry time-out is the
// one the caller passes (whole seconds). Tests shorten them process-wide
// with SetRpcTimingForTest before building clients and pools; values are
// read when a client or pool is made.
#ifndef XOQCORE_NFS_RPC_RPC_TIMING_H_
#define XOQCORE_NFS_RPC_RPC_TIMING_H_

#include <chrono>
#include <optional>

namespace xoq::nfs {

struct RpcTiming {
  // Read deadline armed after each send: a connection that receives
  // nothing at all for this long after a record was sent fails. Also
  // bounds a connect.
  std::chrono::milliseconds io_deadline{60000};
  // How long one write may block (the server not reading) before the
  // socket fails.
  std::chrono::milliseconds write_deadline{60000};
  // How long one attempt of a call waits for its reply while its connection
  // stays up; then the attempt counts as failed.
  std::chrono::milliseconds reply_deadline{60000};
  // Replaces the retry time-out given to NewRPC when set.
  std::optional<std::chrono::milliseconds> retry_timeout;
};

// The timing in force (production values unless a test changed them).
RpcTiming CurrentRpcTiming();
void SetRpcTimingForTest(const RpcTiming& timing);
void ResetRpcTimingForTest();

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_TIMING_H_
