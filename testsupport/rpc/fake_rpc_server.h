// A small scriptable ONC RPC server for tests (loopback, ephemeral port).
//
// It accepts any number of TCP connections; each has a reader on a service
// thread that splits the stream into records, parses each call's header and
// hands the call to the test's handler on that thread. The handler decides
// what happens: reply at once or later (from any thread, on any connection,
// in any order), reply with a failure status, send raw or fragmented bytes,
// say nothing, or close the connection in the middle of the call.
#ifndef TESTSUPPORT_RPC_FAKE_RPC_SERVER_H_
#define TESTSUPPORT_RPC_FAKE_RPC_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/wire/records_base.h"
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"

namespace xoq::testsupport {

class FakeRpcServer {
 public:
  struct Call {
    int conn = 0;              // connection id, in accept order from 0
    nfs::CallHeader header;    // transaction id and call body
    std::string args;          // the argument bytes after the header
  };
  // Runs on the reader thread of the connection the call came on.
  using Handler = std::function<void(FakeRpcServer& server, const Call& call)>;

  // Listens on 127.0.0.1 (or ::1 with ipv6) on a port chosen by the system.
  explicit FakeRpcServer(Handler handler, bool ipv6 = false);
  // Closes the listener and every connection and waits for their threads.
  ~FakeRpcServer();
  FakeRpcServer(const FakeRpcServer&) = delete;
  FakeRpcServer& operator=(const FakeRpcServer&) = delete;

  // False when the listener could not be set up (say, no IPv6 loopback).
  bool ok() const { return listen_fd_ >= 0; }
  uint32_t port() const { return port_; }

  // Replies; any thread. False when the connection is gone. A Reply made by
  // the handler on the connection the call came on is held back until the
  // connection's reader has nothing more to read, so that a burst of
  // replies goes out in one write (the others are written at once).
  bool Reply(int conn, uint32_t xid, const nfs::Serializable& result);
  bool ReplyAcceptStatus(int conn, uint32_t xid, uint32_t accept_stat);
  bool ReplyDenied(int conn, uint32_t xid, uint32_t reject_stat);
  // Sends body as one record, split into fragments of the given sizes (the
  // rest of the body, if any, goes in a last fragment).
  bool SendRecord(int conn, std::string_view body, const std::vector<std::size_t>& fragments = {});
  // Sends bytes as they are (marks included by the caller).
  bool SendRaw(int conn, std::string_view bytes);
  // Shuts the connection down (its reader then closes it). Safe from the
  // handler.
  void CloseConnection(int conn);
  // Sends a TCP reset instead of an orderly close.
  void ResetConnection(int conn);

  int connections() const { return accepted_.load(); }
  int calls() const { return calls_.load(); }
  // Every call received so far, in arrival order (unless logging is off).
  std::vector<Call> ReceivedCalls();
  // Benchmarks turn the log off: it is one lock for every connection.
  void SetLogCalls(bool on) { log_calls_.store(on); }
  // Connections open right now.
  int OpenConnections();

 private:
  struct Conn {
    std::mutex write_mu;
    int fd = -1;
    std::string held;  // replies held back by the reader's own handler
  };
  static bool WriteLocked(Conn& c, std::string_view bytes);
  void FlushHeld(Conn& c);
  void AcceptLoop();
  void ReadLoop(int id, std::shared_ptr<Conn> conn);
  std::shared_ptr<Conn> Find(int conn);

  Handler handler_;
  int listen_fd_ = -1;
  uint32_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> calls_{0};
  std::atomic<bool> log_calls_{true};
  std::mutex mu_;
  std::map<int, std::shared_ptr<Conn>> conns_;
  std::vector<Call> log_;
  WaitGroup threads_;
};

// Encodes an accepted successful reply to xid with result (without mark).
std::string EncodeReplyBody(uint32_t xid, const nfs::Serializable& result);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_RPC_FAKE_RPC_SERVER_H_
