// The retry paths of the RPC client: connections that close, reset or fall
// silent, replies that never come, servers that cannot be reached.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_client.h"
#include "testsupport/fixtures/debug_log_capture.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/rpc/rpc_harness.h"

namespace xoq::nfs {
namespace {

using testsupport::CallArgs;
using testsupport::DebugLogCapture;
using testsupport::EchoCall;
using testsupport::EchoHandler;
using testsupport::EchoValue;
using testsupport::FakeRpcServer;
using testsupport::RpcHarness;
using testsupport::OutputCapture;
using Clock = std::chrono::steady_clock;

void SetTiming(int io_ms, int reply_ms, int retry_ms) {
  RpcTiming t;
  t.io_deadline = std::chrono::milliseconds(io_ms);
  t.reply_deadline = std::chrono::milliseconds(reply_ms);
  t.retry_timeout = std::chrono::milliseconds(retry_ms);
  SetRpcTimingForTest(t);
}

class RpcRetryTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetRpcTimingForTest(); }
};

// The first time it sees a call, drops the connection (closing it or
// resetting it); afterwards it answers.
FakeRpcServer::Handler DropFirst(bool reset, std::atomic<bool>* dropped) {
  return [reset, dropped](FakeRpcServer& server, const FakeRpcServer::Call& call) {
    if (!dropped->exchange(true)) {
      if (reset) {
        server.ResetConnection(call.conn);
      } else {
        server.CloseConnection(call.conn);
      }
      return;
    }
    EchoHandler()(server, call);
  };
}

TEST_F(RpcRetryTest, ClosedConnectionIsRetriedWithTheSameIdOnANewConnection) {
  SetTiming(5000, 5000, 20);
  OutputCapture err(OutputCapture::kStderrOnly);
  std::atomic<bool> dropped{false};
  RpcHarness h(DropFirst(false, &dropped), 1, 4);
  uint32_t val;
  ASSERT_EQ(EchoCall(*h.rpc, 4, 2, &val), nullptr);
  EXPECT_EQ(val, EchoValue(4, 2));
  std::vector<FakeRpcServer::Call> calls = h.server.ReceivedCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header.Xid, calls[1].header.Xid);
  EXPECT_NE(calls[0].conn, calls[1].conn);
  EXPECT_EQ(h.server.connections(), 2);
  EXPECT_EQ(err.Err(), "Error listening: EOF\n");
}

// A reset peer must not kill the process (sockets are written without
// SIGPIPE) and is retried like a close.
TEST_F(RpcRetryTest, ResetConnectionIsRetried) {
  SetTiming(5000, 5000, 20);
  OutputCapture err(OutputCapture::kStderrOnly);
  std::atomic<bool> dropped{false};
  RpcHarness h(DropFirst(true, &dropped), 1, 4);
  for (uint32_t i = 0; i < 20; ++i) {
    uint32_t val;
    ASSERT_EQ(EchoCall(*h.rpc, 4, i, &val), nullptr);
    EXPECT_EQ(val, EchoValue(4, i));
  }
  EXPECT_EQ(h.server.connections(), 2);
  EXPECT_NE(err.Err().find("Error listening: read: connection reset by peer"), std::string::npos)
      << err.Err();
}

// The connection stays up and answers other calls, but this call's reply
// never comes: each attempt gives up after the reply deadline, and no
// wait follows the last one.
TEST_F(RpcRetryTest, MissingReplyFailsAfterFourDeadlinesWithoutATrailingWait) {
  SetTiming(5000, 100, 400);
  RpcHarness h(
      [](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        if (CallArgs(call).Vers != 1) EchoHandler()(server, call);
      },
      2, 8);
  std::atomic<bool> done{false};
  std::atomic<int> others{0};
  // Other traffic keeps the connections busy meanwhile.
  WaitGroup wg;
  wg.Add(1);
  StartService([&] {
    uint32_t val;
    while (!done.load()) {
      if (EchoCall(*h.rpc, 2, 2, &val) == nullptr) others.fetch_add(1);
    }
    wg.Done();
  });
  auto start = Clock::now();
  uint32_t val;
  Error e = EchoCall(*h.rpc, 1, 1, &val);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  done.store(true);
  wg.Wait();
  EXPECT_EQ(ErrorText(e),
            "number of retries exceeded the limit, failed with error: no reply within 0.1 seconds");
  EXPECT_GE(elapsed.count(), 4 * 100 + 3 * 400);
  EXPECT_LT(elapsed.count(), 4 * 100 + 4 * 400) << "a wait followed the last attempt";
  EXPECT_GT(others.load(), 0);
  EXPECT_EQ(h.rpc->OutstandingForTest(), 0u);
}

// Nothing at all arrives after a send: the connection fails by its read
// deadline, without a message, and the call is sent again on a new one.
TEST_F(RpcRetryTest, SilentConnectionFailsByItsReadDeadline) {
  SetTiming(150, 10000, 10);
  OutputCapture err(OutputCapture::kStderrOnly);
  RpcHarness h([](FakeRpcServer&, const FakeRpcServer::Call&) {}, 1, 4);
  uint32_t val;
  Error e = EchoCall(*h.rpc, 1, 1, &val);
  EXPECT_EQ(ErrorText(e),
            "number of retries exceeded the limit, failed with error: connection failed: read: i/o "
            "timeout");
  EXPECT_EQ(h.server.connections(), 4);
  std::vector<FakeRpcServer::Call> calls = h.server.ReceivedCalls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& c : calls) EXPECT_EQ(c.header.Xid, calls[0].header.Xid);
  EXPECT_EQ(err.Err(), "");
}

// A server that accepts connections but never reads: a large record fills
// the socket buffers, the write gives up at its deadline, and that fails
// the socket and the attempt (and every call queued on the socket).
TEST_F(RpcRetryTest, BlockedWriteFailsTheAttempt) {
  RpcTiming t;
  t.io_deadline = std::chrono::milliseconds(5000);
  t.write_deadline = std::chrono::milliseconds(200);
  t.reply_deadline = std::chrono::milliseconds(5000);
  t.retry_timeout = std::chrono::milliseconds(10);
  SetRpcTimingForTest(t);
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(lfd, 16), 0);  // the kernel completes connections; nobody accepts
  socklen_t len = sizeof(a);
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);

  OutputCapture err(OutputCapture::kStderrOnly);
  auto rpc = NewRPC(NewConnectionPool("127.0.0.1", 1, ntohs(a.sin_port)), 4, 30);
  std::string data(16u << 20, 'w');
  WRITE3args args;
  args.File.Opaque = "fh";
  args.Count = static_cast<uint32_t>(data.size());
  args.Data = data;
  WRITE3res res;
  CallBody call{kRpcVersion, kNfsProgram, kNfsVersion, NFSPROC3_WRITE, AuthNull(), AuthNull()};
  Error e = rpc->RPCSend(call, args, &res);
  EXPECT_EQ(ErrorText(e),
            "number of retries exceeded the limit, failed with error: connection failed: write: i/o "
            "timeout");
  EXPECT_EQ(err.Err(), "") << "a socket we fail ourselves is not reported";
  rpc->Stop();
  close(lfd);
}

TEST_F(RpcRetryTest, UnreachableServerFailsAfterFourSends) {
  SetTiming(2000, 2000, 10);
  // A port nobody listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  uint32_t port = ntohs(a.sin_port);
  close(fd);

  DebugLogCapture log;
  auto rpc = NewRPC(NewConnectionPool("127.0.0.1", 2, port), 4, 30);
  uint32_t val;
  Error e = EchoCall(*rpc, 1, 1, &val);
  std::string cause = fmt::format(
      "error reopening tcp connection: dial tcp 127.0.0.1:{}: connect: connection refused", port);
  EXPECT_EQ(ErrorText(e), "number of retries exceeded the limit, failed with error: " + cause);
  std::string text = log.Text();
  std::string line = "RPC send failed with " + cause + ", trying again in 0.01 seconds";
  int lines = 0;
  for (std::size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3) << text;
  rpc->Stop();
}

TEST_F(RpcRetryTest, RetryTimeOutInWholeSecondsIsLoggedAsSuch) {
  RpcTiming t;
  SetRpcTimingForTest(t);  // no override: the client's own seconds
  DebugLogCapture log;
  // A port beyond 65535 cannot be resolved (and fails fast, without DNS).
  auto rpc = NewRPC(NewConnectionPool("127.0.0.1", 1, 70000), 1, 0);
  uint32_t val;
  Error e = EchoCall(*rpc, 1, 1, &val);
  EXPECT_NE(ErrorText(e).find("error resolving remote tcp address: "), std::string::npos)
      << ErrorText(e);
  EXPECT_NE(log.Text().find(", trying again in 0 seconds"), std::string::npos) << log.Text();
}

TEST_F(RpcRetryTest, StoppedClientFailsAtOnce) {
  SetTiming(2000, 2000, 1000);
  RpcHarness h(EchoHandler(), 2, 4);
  uint32_t val;
  ASSERT_EQ(EchoCall(*h.rpc, 1, 1, &val), nullptr);
  h.rpc->Stop();
  h.rpc->Stop();
  auto start = Clock::now();
  EXPECT_EQ(EchoCall(*h.rpc, 1, 2, &val), kErrTransportClosed);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace xoq::nfs
