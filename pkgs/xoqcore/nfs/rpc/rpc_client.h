// The ONC RPC version 2 client: sends a call and hands its caller the
// matching reply.
//
// RPCSend blocks the calling task until the reply has been decoded or the
// call has failed. Any number of tasks may call at once; at most max RPCs of
// them have a call in flight, the others wait (FIFO) for a slot. Each call
// takes the next transaction id (the first one drawn from the clock), keeps
// it for all its attempts, and waits for its reply or for the failure of the
// connection that carried its request. The reply is handed over by the
// connection's reader (no thread per call, no dispatcher hop) and decoded on
// the calling task, READ data straight into the caller's buffer.
//
// Attempts (at most 4), each waiting the retry time-out before the next:
//   - a send that fails (the connection cannot be dialled: "RPC send failed
//     with {}, trying again in {} seconds" in the debug log);
//   - the carrying socket failing while the call waits (a read failure, the
//     read deadline, or a failed write of queued records);
//   - no reply within the reply deadline (60 s) while the socket stays up.
// No wait follows the last attempt; the call then fails with "number of
// retries exceeded the limit, failed with error: {}" around the last
// failure. A reply that was denied or not accepted fails the call at once
// (the errors of DecodeReplyHeader); a result record that does not decode
// is written to standard error as "error: {}\n" and fails the call. A call
// that fails removes its transaction id, so a late reply is dropped. After
// Stop a call fails at once with kErrTransportClosed.
#ifndef XOQCORE_NFS_RPC_RPC_CLIENT_H_
#define XOQCORE_NFS_RPC_RPC_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/records_base.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"

namespace xoq::nfs {

class RPCService {
 public:
  virtual ~RPCService() = default;

  // Sends call (program, version, procedure, credential, verifier) with
  // args and waits for the reply; on success *result is filled (a READ3res
  // with its data in the caller's buffer). result must not be null. Safe
  // for concurrent use.
  virtual Error RPCSend(const CallBody& call, const Serializable& args, Deserializable* result) = 0;

  // Closes the transport. Calls still waiting then fail (their connections
  // fail and every further send is refused). Idempotent.
  virtual void Stop() = 0;

  // Calls registered and waiting for a reply right now (tests).
  virtual std::size_t OutstandingForTest() { return 0; }
};

// A client over transport with at most max_rpcs calls in flight (at least
// 1) and retry_timeout_seconds between attempts (replaced by the test
// seam's retry time-out when one is set, see rpc_timing.h).
std::shared_ptr<RPCService> NewRPC(std::shared_ptr<RPCTransport> transport, int max_rpcs,
                                   int64_t retry_timeout_seconds);

// The transaction id generator, exposed for tests: the first id is drawn
// from a generator seeded with the clock, then each call increments it.
uint32_t DrawInitialNonce();

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_CLIENT_H_
