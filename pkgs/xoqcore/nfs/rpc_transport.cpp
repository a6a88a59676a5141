/*
 * Lends each connection to one sender at a time: idle connections queue in a channel, and
 * SendRecord takes one, sends through it and puts it back. A sender that finds none idle waits in
 * Receive. Close raises the flag, shuts the sockets down to unblock senders, closes the channel
 * and then closes the connections.
 */
#include "pkgs/xoqcore/nfs/rpc_transport.h"

#include <vector>

#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/nfs/rpc_connection.h"

namespace xoq::nfs {

const Error kErrTransportClosed = NewError("use of closed connection pool");

namespace {

class TcpConnectionPool : public RPCTransport {
 public:
  TcpConnectionPool(const std::string& server_addr, int connections, uint32_t port)
      : free_(static_cast<std::size_t>(connections < 1 ? 1 : connections)) {
    env_.server_addr = server_addr;
    env_.port = port;
    env_.io_deadline = CurrentRpcTiming().io_deadline;
    env_.sink = &sink_;
    env_.closed = &closed_;
    int n = connections < 1 ? 1 : connections;
    for (int i = 0; i < n; ++i) {
      conns_.push_back(std::make_unique<TcpConnection>(&env_));
      free_.Send(conns_.back().get());
    }
  }

  ~TcpConnectionPool() override { Close(); }

  void Close() override {
    // The first caller does the work; the destructor's call after an explicit Close returns here.
    if (closed_.exchange(true)) return;
    // Wake blocked senders and readers first, then close one by one.
    for (auto& c : conns_) c->Shutdown();
    free_.Close();
    for (auto& c : conns_) c->Close();
  }

  void SetRecordSink(RecordSink sink) override { sink_ = std::move(sink); }

  Result<std::shared_ptr<FailureSignal>> SendRecord(std::string* record) override {
    if (closed_.load()) return kErrTransportClosed;
    std::optional<TcpConnection*> conn = free_.Receive();
    // The pool may close after the check above, while this sender waits for a connection.
    if (!conn) return kErrTransportClosed;
    Result<std::shared_ptr<FailureSignal>> sent = (*conn)->Send(record);
    // Give the connection back even when the send failed, or the pool would shrink with each
    // failure.
    free_.Send(*conn);  // fails harmlessly once the pool is closed
    return sent;
  }

 private:
  ConnectionEnv env_;
  RecordSink sink_;
  std::atomic<bool> closed_{false};
  Channel<TcpConnection*> free_;
  // Declared last, hence destroyed first, while the environment they point to still exists.
  std::vector<std::unique_ptr<TcpConnection>> conns_;
};

}  // namespace

std::shared_ptr<RPCTransport> NewConnectionPool(const std::string& server_addr, int connections,
                                                uint32_t port) {
  return std::make_shared<TcpConnectionPool>(server_addr, connections, port);
}

}  // namespace xoq::nfs
