// One TCP connection of a transport pool (internal to rpc_transport.cpp and
// its tests).
//
// States: never dialled (no socket), open (socket, reader, fresh failure
// signal), failed (the reader met a read failure and fired the signal; the
// socket stays until the next send, which closes it and dials again). A
// send that fails to write closes the connection at once.
//
// Only the task that holds the connection lent sends through it; Close and
// Shutdown may come from any task.
#ifndef XOQCORE_NFS_RPC_CONNECTION_H_
#define XOQCORE_NFS_RPC_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/rpc_signal.h"
#include "pkgs/xoqcore/nfs/rpc_transport.h"

namespace xoq::nfs {

// What a connection needs from its pool.
struct ConnectionEnv {
  std::string server_addr;
  uint32_t port = 0;
  std::chrono::milliseconds io_deadline{60000};
  RecordSink* sink = nullptr;             // owned by the pool
  const std::atomic<bool>* closed = nullptr;  // the pool's closed flag
};

class TcpConnection {
 public:
  explicit TcpConnection(const ConnectionEnv* env);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Sends one record (see RPCTransport::SendRecord). REQUIRES: the caller
  // holds the connection lent.
  Result<std::shared_ptr<FailureSignal>> Send(std::string* record);

  // Wakes whatever blocks on the socket (a send, the reader) without
  // closing it. Any task.
  void Shutdown();
  // Shuts the socket down, waits for the reader to end, then closes the
  // socket. Any task; waits for a send in progress.
  void Close();

  // Dials made so far (tests).
  int dials() const { return dials_.load(); }

 private:
  Error EnsureOpenLocked();
  Error DialLocked();
  void CloseLocked();
  void ReaderLoop(int fd, std::shared_ptr<FailureSignal> signal);
  Result<std::size_t> ReadSome(int fd, uint8_t* dst, std::size_t room);

  const ConnectionEnv* env_;
  std::mutex op_mu_;  // a send or a close at a time
  std::mutex fd_mu_;  // guards fd_ for Shutdown from other tasks
  int fd_ = -1;
  std::shared_ptr<FailureSignal> signal_;
  WaitGroup read_wg_;
  // Set when we close the socket ourselves: the reader then stays silent.
  std::atomic<bool> closing_{false};
  // Steady-clock nanoseconds by which something must arrive; 0 for none.
  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int> dials_{0};
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_CONNECTION_H_
