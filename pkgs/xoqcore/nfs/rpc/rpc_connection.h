// One TCP connection of a transport pool (internal to rpc_transport.cpp and
// its tests).
//
// States: never dialled (no socket), open (socket, reader, fresh failure
// signal), failed (the reader met a read failure, or a write failed, and
// fired the signal; the socket stays until the next send, which closes it
// and dials again).
//
// Sends combine: a sender appends its record (mark and body) to the
// connection's outgoing bytes; when nobody is writing, it becomes the
// writer and writes everything queued, again and again until nothing is
// left, each write carrying whole records. So a burst of calls from many
// tasks costs a few writes and no task waits for another to finish its
// write. A failed write fires the signal (every call that queued on this
// socket then retries) and shuts the socket down.
#ifndef XOQCORE_NFS_RPC_RPC_CONNECTION_H_
#define XOQCORE_NFS_RPC_RPC_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_signal.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"

namespace xoq::nfs {

// What a connection needs from its pool.
struct ConnectionEnv {
  std::string server_addr;
  uint32_t port = 0;
  std::chrono::milliseconds io_deadline{60000};
  std::chrono::milliseconds write_deadline{60000};
  RecordSink* sink = nullptr;             // owned by the pool
  FailureSink* failure_sink = nullptr;    // owned by the pool
  const std::atomic<bool>* closed = nullptr;  // the pool's closed flag
};

class TcpConnection {
 public:
  explicit TcpConnection(const ConnectionEnv* env);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Sends one record (see RPCTransport::SendRecord); any task. Returns once
  // the record is written or queued behind the writer that will write it.
  Result<std::shared_ptr<FailureSignal>> Send(std::string* record);

  // Wakes whatever blocks on the socket (a send, the reader) without
  // closing it. Any task.
  void Shutdown();
  // Shuts the socket down, waits for the writer and the reader to end,
  // then closes the socket. Any task.
  void Close();

  // Dials made so far (tests).
  int dials() const { return dials_.load(); }

 private:
  Error EnsureOpenLocked(std::unique_lock<std::mutex>& lock);
  Error DialLocked();
  void CloseLocked(std::unique_lock<std::mutex>& lock);
  // Writes *first (when given), then queued bytes until none are left.
  // REQUIRES: mu_ held, writing_ set.
  void WriteQueued(std::unique_lock<std::mutex>& lock, const std::string* first);
  void ReaderLoop(int fd, std::shared_ptr<FailureSignal> signal);
  void FireSignal(FailureSignal& signal, Error cause);
  Result<std::size_t> ReadSome(int fd, uint8_t* dst, std::size_t room);

  const ConnectionEnv* env_;
  std::mutex mu_;                 // the socket's state and the outgoing bytes
  std::condition_variable idle_;  // writing_ went false
  std::mutex fd_mu_;              // guards fd_ for Shutdown from other tasks
  int fd_ = -1;
  std::shared_ptr<FailureSignal> signal_;
  std::string queued_;  // records waiting for the writer
  std::string writing_buf_;
  bool writing_ = false;
  WaitGroup read_wg_;
  // Set when we close the socket ourselves: the reader then stays silent.
  std::atomic<bool> closing_{false};
  // Steady-clock nanoseconds by which something must arrive; 0 for none.
  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int> dials_{0};
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_CONNECTION_H_
