// The failure signal of one socket of a connection.
//
// Each dial makes a fresh signal; the connection's reader fires it (once)
// when a read fails. A call that sent its request through the connection
// waits for its reply or for this signal, whichever comes first: it
// subscribes a Waiter, and Fire calls every subscribed waiter's OnFired.
#ifndef XOQCORE_NFS_RPC_SIGNAL_H_
#define XOQCORE_NFS_RPC_SIGNAL_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::nfs {

class FailureSignal {
 public:
  class Waiter {
   public:
    // Called once by Fire, with the signal's lock held: it must not block
    // and must not call back into the signal.
    virtual void OnFired() = 0;

   protected:
    ~Waiter() = default;

   private:
    friend class FailureSignal;
    Waiter* prev_ = nullptr;
    Waiter* next_ = nullptr;
  };

  FailureSignal() = default;
  FailureSignal(const FailureSignal&) = delete;
  FailureSignal& operator=(const FailureSignal&) = delete;

  bool Fired() const { return fired_.load(std::memory_order_acquire); }
  // Why it fired (null before).
  Error Cause() const;

  // Adds w unless the signal has fired; returns whether it was added.
  // REQUIRES: w is not subscribed to any signal.
  bool Subscribe(Waiter* w);
  // Removes w if it is still subscribed (firing removes every waiter).
  void Unsubscribe(Waiter* w);
  // The first call fires the signal with cause and wakes every waiter;
  // later calls do nothing.
  void Fire(Error cause);

 private:
  mutable std::mutex mu_;
  std::atomic<bool> fired_{false};
  Error cause_;
  Waiter* head_ = nullptr;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_SIGNAL_H_
