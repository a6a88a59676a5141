/*
 * Spreads records over a fixed set of connections in rotation and refuses sends once the pool is
 * closed. The connections share one environment that points back at the pool's sinks and closed
 * flag, so sinks installed after construction still reach them. The deadlines, in contrast, are
 * copied when the pool is built.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"

#include <vector>

#include "pkgs/xoqcore/nfs/rpc/rpc_connection.h"

namespace xoq::nfs {

const Error kErrTransportClosed = NewError("use of closed connection pool");

namespace {

class TcpConnectionPool : public RPCTransport {
 public:
  TcpConnectionPool(const std::string& server_addr, int connections, uint32_t port) {
    env_.server_addr = server_addr;
    env_.port = port;
    env_.io_deadline = CurrentRpcTiming().io_deadline;
    env_.write_deadline = CurrentRpcTiming().write_deadline;
    env_.sink = &sink_;
    env_.failure_sink = &failure_sink_;
    env_.closed = &closed_;
    int n = connections < 1 ? 1 : connections;
    for (int i = 0; i < n; ++i) conns_.push_back(std::make_unique<TcpConnection>(&env_));
  }

  ~TcpConnectionPool() override { Close(); }

  void Close() override {
    // The exchange lets one caller do the closing; a later one, such as the destructor after an
    // explicit Close, returns at once.
    if (closed_.exchange(true)) return;
    // Wake blocked writers and readers first, then close one by one.
    for (auto& c : conns_) c->Shutdown();
    for (auto& c : conns_) c->Close();
  }

  void SetRecordSink(RecordSink sink) override { sink_ = std::move(sink); }
  void SetFailureSink(FailureSink sink) override { failure_sink_ = std::move(sink); }

  Result<std::shared_ptr<FailureSignal>> SendRecord(std::string* record) override {
    if (closed_.load()) return kErrTransportClosed;
    // Calls take the connections in turn.
    std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % conns_.size();
    // With 3 connections, counter values 0, 1, 2, 3 pick connections 0, 1, 2, 0.
    return conns_[i]->Send(record);
  }

 private:
  ConnectionEnv env_;
  RecordSink sink_;
  FailureSink failure_sink_;
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> next_{0};
  // Declared last, hence destroyed first, while the environment, sinks and flag that the
  // connections point to still exist.
  std::vector<std::unique_ptr<TcpConnection>> conns_;
};

}  // namespace

std::shared_ptr<RPCTransport> NewConnectionPool(const std::string& server_addr, int connections,
                                                uint32_t port) {
  return std::make_shared<TcpConnectionPool>(server_addr, connections, port);
}

}  // namespace xoq::nfs
