/*
 * Drives connection pools against fake servers, mostly through an RPC client and once with a
 * hand-built record. The server handlers hold replies back, claim an oversized record or split a
 * record mark, and the tests check that calls still get the right echo value. The fixture shortens
 * the process-wide timing before a test builds its pool, because a pool copies its deadlines on
 * construction.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_dial.h"
#include "pkgs/xoqcore/nfs/wire/rpc_framing.h"
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/rpc/rpc_harness.h"

namespace xoq::nfs {
namespace {

using testsupport::CallArgs;
using testsupport::EchoCall;
using testsupport::EchoHandler;
using testsupport::EchoValue;
using testsupport::FakeRpcServer;
using testsupport::RpcHarness;
using testsupport::OutputCapture;

class RpcTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RpcTiming t;
    t.io_deadline = std::chrono::milliseconds(5000);
    t.reply_deadline = std::chrono::milliseconds(5000);
    // A short retry time-out keeps the test that loses its first connection quick.
    t.retry_timeout = std::chrono::milliseconds(10);
    SetRpcTimingForTest(t);
  }
  // The timing is shared by the whole process, so put the defaults back for whatever test runs
  // next.
  void TearDown() override { ResetRpcTimingForTest(); }
};

TEST(DialHost, SplitsTheMountTablesAddressForms) {
  EXPECT_EQ(DialHost("[fe80::1]"), "fe80::1");
  EXPECT_EQ(DialHost("[::1]"), "::1");
  EXPECT_EQ(DialHost("fe80::1"), "fe80::1");
  EXPECT_EQ(DialHost("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(DialHost("filer.example.com"), "filer.example.com");
  // A lone opening bracket has no partner to strip and comes back unchanged.
  EXPECT_EQ(DialHost("["), "[");
}

TEST_F(RpcTransportTest, BracketedIpv6AddressDials) {
  FakeRpcServer server(EchoHandler(), /*ipv6=*/true);
  // A host without IPv6 loopback skips the test instead of failing it.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  auto rpc = NewRPC(NewConnectionPool("[::1]", 2, server.port()), 4, 30);
  uint32_t val;
  ASSERT_EQ(EchoCall(*rpc, 6, 6, &val), nullptr);
  EXPECT_EQ(val, EchoValue(6, 6));
  rpc->Stop();
}

TEST_F(RpcTransportTest, ConnectionsAreDialledLazilyAndBounded) {
  // Each call is answered only once 8 calls wait, so the pool must carry
  // them on at most 3 connections while they wait.
  std::mutex mu;
  std::vector<FakeRpcServer::Call> held;
  RpcHarness h(
      [&](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        std::vector<FakeRpcServer::Call> ready;
        {
          std::lock_guard<std::mutex> lock(mu);
          held.push_back(call);
          // The swap empties held for the next batch, and the replies then go out after the lock
          // is released.
          if (held.size() == 8) ready.swap(held);
        }
        for (const auto& c : ready) EchoHandler()(server, c);
      },
      3, 64);
  // Building the harness has not dialled yet; the first call does.
  EXPECT_EQ(h.server.connections(), 0);
  WaitGroup wg;
  std::atomic<int> failed{0};
  // 16 calls make two full batches of 8. A total that is not a multiple of 8 would leave the last
  // calls held without a reply.
  for (int c = 0; c < 16; ++c) {
    wg.Add(1);
    Spawn([&, c] {
      uint32_t val;
      if (EchoCall(*h.rpc, c, 1, &val) || val != EchoValue(c, 1)) failed.fetch_add(1);
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GE(h.server.connections(), 1);
  EXPECT_LE(h.server.connections(), 3);
}

// A record mark claiming more than the cap fails the connection before
// anything is buffered; the call is retried on a new connection.
TEST_F(RpcTransportTest, OversizedRecordFailsTheConnection) {
  OutputCapture err(OutputCapture::kStderrOnly);
  std::atomic<bool> first{true};
  RpcHarness h(
      [&](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        // Just the first call gets the bad mark; the retry, on a new connection, is echoed
        // normally.
        if (first.exchange(false)) {
          // In 0x8c800000 the top bit means last fragment, and the other 31 bits, 0x0c800000, give
          // 209715200 bytes. The explicit length 4 keeps the zero bytes, at which a plain C string
          // would stop.
          server.SendRaw(call.conn, std::string("\x8c\x80\x00\x00", 4));  // 200 MiB, last
          return;
        }
        EchoHandler()(server, call);
      },
      1, 4);
  uint32_t val;
  ASSERT_EQ(EchoCall(*h.rpc, 1, 2, &val), nullptr);
  EXPECT_EQ(val, EchoValue(1, 2));
  // One connection died on the oversized mark and the second carried the retry.
  EXPECT_EQ(h.server.connections(), 2);
  EXPECT_EQ(err.Err(),
            "Error listening: record of more than 209715200 bytes exceeds the limit of 134217728 "
            "bytes\n");
}

// A record mark split across two writes, and replies bunched into one
// write with the next record's mark, still frame correctly end to end.
TEST_F(RpcTransportTest, MarksSplitAcrossWrites) {
  RpcHarness h(
      [](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        Mapping m = CallArgs(call);
        GETPORTres res;
        res.Val = EchoValue(m.Prog, m.Vers);
        std::string framed = FrameRecord(testsupport::EncodeReplyBody(call.header.Xid, res));
        // Two of the mark's four bytes go first, and the pause makes it likely that the reader
        // sees them on their own.
        server.SendRaw(call.conn, framed.substr(0, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        server.SendRaw(call.conn, framed.substr(2));
      },
      1, 4);
  for (uint32_t i = 0; i < 10; ++i) {
    uint32_t val;
    ASSERT_EQ(EchoCall(*h.rpc, 3, i, &val), nullptr);
    EXPECT_EQ(val, EchoValue(3, i));
  }
}

TEST_F(RpcTransportTest, CloseIsIdempotentAndRefusesLaterSends) {
  FakeRpcServer server(EchoHandler());
  auto pool = NewConnectionPool("127.0.0.1", 2, server.port());
  std::atomic<int> records{0};
  pool->SetRecordSink([&](Record&&) { records.fetch_add(1); });
  // The reserved bytes come first because the transport writes the mark into them; the encoder
  // appends the call after them.
  std::string rec(kRecordMarkSize, '\0');
  {
    XdrEncoder enc(&rec);
    Mapping m;
    EncodeCall(enc, 77, testsupport::TestCallBody(), m);
  }
  Result<std::shared_ptr<FailureSignal>> sent = pool->SendRecord(&rec);
  XOQ_ASSERT_OK(sent);
  // The reply arrives on the reader's thread, so poll for it, for about 200 times 5 ms, or one
  // second.
  for (int i = 0; i < 200 && records.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(records.load(), 1);
  pool->Close();
  pool->Close();
  EXPECT_TRUE(sent.value->Fired()) << "closing fails the connection's waiters";
  EXPECT_EQ(pool->SendRecord(&rec).err, kErrTransportClosed);
}

}  // namespace
}  // namespace xoq::nfs
