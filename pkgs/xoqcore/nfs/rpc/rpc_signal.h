// The failure signal of one socket of a connection.
//
// Each dial makes a fresh signal; it fires once, when the socket's reader
// meets a read failure or a write through the socket fails. A call that
// sent its request through the socket waits for its reply or for this
// signal, whichever comes first; the transport tells its failure sink when
// a signal fires, and the sink wakes the calls that watch it.
#ifndef XOQCORE_NFS_RPC_RPC_SIGNAL_H_
#define XOQCORE_NFS_RPC_RPC_SIGNAL_H_

#include <atomic>
#include <mutex>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::nfs {

class FailureSignal {
 public:
  FailureSignal() = default;
  FailureSignal(const FailureSignal&) = delete;
  FailureSignal& operator=(const FailureSignal&) = delete;

  bool Fired() const { return fired_.load(); }
  // Why it fired (null before).
  Error Cause() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cause_;
  }
  // Fires with cause; true for the first call only.
  bool Fire(Error cause) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fired_.load()) return false;
    cause_ = std::move(cause);
    fired_.store(true);
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::atomic<bool> fired_{false};
  Error cause_;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_SIGNAL_H_
