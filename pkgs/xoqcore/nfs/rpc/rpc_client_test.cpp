/*
 * Runs the RPC client against a fake server that answers late, out of order, twice, wrongly or not
 * at all, and checks that each caller gets its own reply or the right error. The test calls carry
 * two numbers from which the expected answer is computed, so a reply handed to the wrong caller
 * shows up as a wrong value. Many tests end by checking that no call is still registered. Timings
 * are shortened in the fixture and must be set before a harness is built, because a client reads
 * them when it is made.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/wire/xdr_error.h"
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

class RpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RpcTiming t;
    t.io_deadline = std::chrono::milliseconds(5000);
    t.reply_deadline = std::chrono::milliseconds(5000);
    // Retries wait 10 ms, which keeps tests that use up all four attempts fast.
    t.retry_timeout = std::chrono::milliseconds(10);
    SetRpcTimingForTest(t);
  }
  void TearDown() override { ResetRpcTimingForTest(); }
};

// Holds calls and answers them in shuffled batches, each on a randomly
// chosen connection (so replies cross connections and arrive out of order).
class Shuffler {
 public:
  explicit Shuffler(std::size_t batch) : batch_(batch) {}
  ~Shuffler() { Stop(); }

  // Collects calls until the batch is full, then answers the whole batch on the thread of the call
  // that filled it.
  FakeRpcServer::Handler Handler() {
    return [this](FakeRpcServer& server, const FakeRpcServer::Call& call) {
      // Stored before the call is added to held_, so a flush that finds something to answer also
      // finds the server.
      server_ = &server;
      std::vector<Held> ready;
      {
        std::lock_guard<std::mutex> lock(mu_);
        Mapping m = CallArgs(call);
        held_.push_back({call.conn, call.header.Xid, EchoValue(m.Prog, m.Vers)});
        // The swap empties held_ under the lock, so each call belongs to exactly one flush.
        // Sending happens after the lock is released, and new calls can be queued meanwhile.
        if (held_.size() >= batch_) ready.swap(held_);
      }
      Flush(ready);
    };
  }
  // Answers leftovers every millisecond, for the end of the run.
  void StartTicker() {
    // Added before the service starts; otherwise a quick Stop could find nothing to wait for while
    // the ticker is about to run.
    wg_.Add(1);
    StartService([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<Held> ready;
        {
          std::lock_guard<std::mutex> lock(mu_);
          ready.swap(held_);
        }
        Flush(ready);
      }
      wg_.Done();
    });
  }
  // Called by the test and again by the destructor. The second call finds the ticker finished, and
  // without a ticker there is nothing to wait for.
  void Stop() {
    stop_.store(true);
    wg_.Wait();
  }
  int crossed() const { return crossed_.load(); }
  int inverted() const { return inverted_.load(); }

 private:
  struct Held {
    int conn;
    uint32_t xid;
    uint32_t val;
  };
  void Flush(std::vector<Held>& ready) {
    if (ready.empty()) return;
    std::vector<Held> order = ready;
    {
      // The handler and the ticker may flush at the same time, and the generator cannot be shared
      // without a lock.
      std::lock_guard<std::mutex> lock(rng_mu_);
      std::shuffle(order.begin(), order.end(), rng_);
    }
    // Counts neighbours sent in descending order: ids 5, 3, 4 give one inversion, from 5 to 3.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      if (order[i].xid > order[i + 1].xid) inverted_.fetch_add(1);
    }
    FakeRpcServer* server = server_.load();
    for (const Held& h : order) {
      int n = server->connections();
      int conn;
      {
        std::lock_guard<std::mutex> lock(rng_mu_);
        conn = static_cast<int>(rng_() % static_cast<unsigned>(n));
      }
      GETPORTres res;
      res.Val = h.val;
      // Counted as crossed only if the other connection took the reply. If it did not, the reply
      // goes out on the call's own connection, so the caller is not left waiting.
      if (conn != h.conn && server->Reply(conn, h.xid, res)) {
        crossed_.fetch_add(1);
        continue;
      }
      server->Reply(h.conn, h.xid, res);
    }
  }

  const std::size_t batch_;
  std::mutex mu_;
  std::vector<Held> held_;
  std::mutex rng_mu_;
  // A fixed seed repeats the sequence of random numbers, though thread timing still decides which
  // calls meet in a batch.
  std::mt19937 rng_{12345};
  std::atomic<FakeRpcServer*> server_{nullptr};
  std::atomic<bool> stop_{false};
  std::atomic<int> crossed_{0}, inverted_{0};
  WaitGroup wg_;
};

TEST_F(RpcClientTest, TenThousandCallsAnsweredOutOfOrderReachTheirCallers) {
  // The batch has to be smaller than the 64 callers. Each caller waits for its reply before
  // calling again, so a larger batch would never fill and only the ticker would answer.
  Shuffler shuffler(48);
  RpcHarness h(shuffler.Handler(), 8, 1024);
  shuffler.StartTicker();
  constexpr int kCallers = 64;
  // 10000 / 64 is 156, plus one is 157, so 64 callers make 10048 calls in all.
  constexpr int kCallsEach = 10000 / kCallers + 1;
  std::atomic<int> ok{0}, wrong{0}, failed{0};
  WaitGroup wg;
  for (int c = 0; c < kCallers; ++c) {
    wg.Add(1);
    Spawn([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        uint32_t val = 0;
        Error err = EchoCall(*h.rpc, static_cast<uint32_t>(c), static_cast<uint32_t>(i), &val);
        if (err) {
          failed.fetch_add(1);
        } else if (val != EchoValue(c, i)) {
          wrong.fetch_add(1);
        } else {
          ok.fetch_add(1);
        }
      }
      wg.Done();
    });
  }
  wg.Wait();
  // Stops the ticker while the harness is still alive. The shuffler is declared first and
  // destroyed last, so without this the ticker could use a server that is already gone.
  shuffler.Stop();
  EXPECT_EQ(ok.load(), kCallers * kCallsEach);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(h.server.connections(), 8);
  // Guards the test itself: without crossed and inverted replies the checks above would prove
  // little.
  EXPECT_GT(shuffler.crossed(), 0) << "replies never crossed connections";
  EXPECT_GT(shuffler.inverted(), 0) << "replies never came out of order";
  EXPECT_EQ(h.rpc->OutstandingForTest(), 0u);
}

// Answers each call 15 ms after it arrived, and records how many calls
// the server held at once.
class SlowServer {
 public:
  FakeRpcServer::Handler Handler() {
    return [this](FakeRpcServer& server, const FakeRpcServer::Call& call) {
      int now = in_flight_.fetch_add(1) + 1;
      int seen = max_.load();
      // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
      // this thread has stored its value or another has stored one at least as high.
      while (now > seen && !max_.compare_exchange_weak(seen, now)) {
      }
      wg_.Add(1);
      // The reply is sent after the handler has returned, so the service needs its own copy of the
      // call.
      FakeRpcServer::Call copy = call;
      StartService([this, &server, copy] {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        Mapping m = CallArgs(copy);
        GETPORTres res;
        res.Val = EchoValue(m.Prog, m.Vers);
        // Lowered before the reply goes out. In the other order the client could send its next
        // call first, and a limit of 1 would be measured as 2.
        in_flight_.fetch_sub(1);
        server.Reply(copy.conn, copy.header.Xid, res);
        wg_.Done();
      });
    };
  }
  ~SlowServer() { wg_.Wait(); }
  int max_in_flight() const { return max_.load(); }

 private:
  std::atomic<int> in_flight_{0}, max_{0};
  WaitGroup wg_;
};

// Six callers compete for one or three slots, and the server measures how many calls it holds
// together.
TEST_F(RpcClientTest, MaxRpcsBoundsCallsInFlight) {
  for (int max_rpcs : {1, 3}) {
    SlowServer slow;
    RpcHarness h(slow.Handler(), 4, max_rpcs);
    WaitGroup wg;
    std::atomic<int> failed{0};
    for (int c = 0; c < 6; ++c) {
      wg.Add(1);
      Spawn([&, c] {
        for (int i = 0; i < 3; ++i) {
          uint32_t val;
          if (EchoCall(*h.rpc, c, i, &val) || val != EchoValue(c, i)) failed.fetch_add(1);
        }
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_EQ(failed.load(), 0);
    if (max_rpcs == 1) {
      EXPECT_EQ(slow.max_in_flight(), 1) << "max-rpcs 1 must serialise the calls";
    } else {
      EXPECT_LE(slow.max_in_flight(), max_rpcs);
      // Shows that a limit above one really allows parallel calls; a client that serialised
      // everything would pass the upper bound alone.
      EXPECT_GT(slow.max_in_flight(), 1);
    }
  }
}

TEST_F(RpcClientTest, UnknownAndDuplicateIdsAreDroppedSilently) {
  OutputCapture err(OutputCapture::kStderrOnly);
  RpcHarness h(
      [](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        Mapping m = CallArgs(call);
        GETPORTres wrong;
        wrong.Val = 1;
        // Ids are handed out one after another, so with 50 calls an id 100000 ahead belongs to no
        // call.
        server.Reply(call.conn, call.header.Xid + 100000, wrong);
        GETPORTres res;
        res.Val = EchoValue(m.Prog, m.Vers);
        server.Reply(call.conn, call.header.Xid, res);
        // By now the call has its reply or is already removed, and this wrong value must not
        // replace the right one.
        server.Reply(call.conn, call.header.Xid, wrong);
      },
      2, 16);
  for (uint32_t i = 0; i < 50; ++i) {
    uint32_t val = 0;
    ASSERT_EQ(EchoCall(*h.rpc, 7, i, &val), nullptr);
    EXPECT_EQ(val, EchoValue(7, i));
  }
  EXPECT_EQ(err.Err(), "");
  EXPECT_EQ(h.rpc->OutstandingForTest(), 0u);
}

TEST_F(RpcClientTest, ReplyStatusesFailAtOnceWithoutRetry) {
  struct Case {
    std::function<void(FakeRpcServer&, const FakeRpcServer::Call&)> reply;
    std::string want;
  };
  std::vector<Case> cases = {
      {[](FakeRpcServer& s, const FakeRpcServer::Call& c) {
         s.ReplyAcceptStatus(c.conn, c.header.Xid, kAcceptProcUnavail);
       },
       "rpc: PROC_UNAVAIL"},
      {[](FakeRpcServer& s, const FakeRpcServer::Call& c) {
         s.ReplyAcceptStatus(c.conn, c.header.Xid, kAcceptProgMismatch);
       },
       "rpc: PROG_MISMATCH"},
      {[](FakeRpcServer& s, const FakeRpcServer::Call& c) {
         s.ReplyDenied(c.conn, c.header.Xid, kRejectRpcMismatch);
       },
       "rpc: unreachable"},
      {[](FakeRpcServer& s, const FakeRpcServer::Call& c) {
         s.ReplyDenied(c.conn, c.header.Xid, kRejectAuthError);
       },
       "rpc: unknown reject_stat: 1"},
  };
  for (const Case& c : cases) {
    RpcHarness h(c.reply, 2, 4);
    uint32_t val;
    // The exact text also shows that the error arrives bare, without the message about exceeded
    // retries around it.
    EXPECT_EQ(ErrorText(EchoCall(*h.rpc, 1, 2, &val)), c.want);
    EXPECT_EQ(h.server.calls(), 1) << c.want;
    EXPECT_EQ(h.rpc->OutstandingForTest(), 0u);
  }
}

TEST_F(RpcClientTest, UndecodableResultIsReportedAndFailsTheCall) {
  OutputCapture err(OutputCapture::kStderrOnly);
  RpcHarness h(
      [](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        std::string body;
        XdrEncoder enc(&body);
        EncodeAcceptedReply(enc, call.header.Xid, nullptr);  // no result at all
        // The reply header is complete, so the failure falls in decoding the result, which needs a
        // four-byte word and finds two bytes.
        body.append("\0\0", 2);                              // half a word
        server.SendRecord(call.conn, body);
      },
      1, 4);
  uint32_t val;
  Error e = EchoCall(*h.rpc, 1, 2, &val);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(As<XdrError>(e), nullptr);
  EXPECT_EQ(err.Err(), "error: " + ErrorText(e) + "\n");
  EXPECT_EQ(h.server.calls(), 1);
}

TEST_F(RpcClientTest, RecordTooShortForAnIdIsReportedAndDropped) {
  OutputCapture err(OutputCapture::kStderrOnly);
  RpcHarness h(
      [](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        // Two bytes cannot hold a four-byte id, so the record cannot be matched to a call. The
        // proper reply follows on the same connection, which has to stay usable.
        server.SendRecord(call.conn, std::string("\x01\x02", 2));
        EchoHandler()(server, call);
      },
      1, 4);
  uint32_t val;
  ASSERT_EQ(EchoCall(*h.rpc, 3, 4, &val), nullptr);
  EXPECT_EQ(val, EchoValue(3, 4));
  EXPECT_EQ(err.Err(), "xid error: xdr:DecodeUint: unexpected EOF while decoding 4 bytes\n");
}

// READ data reach the caller's buffer across fragments and receive buffers.
TEST_F(RpcClientTest, FragmentedLargeReadReplyLandsInTheCallersBuffer) {
  // One byte more than a multiple of four, so the data is followed by three bytes of padding on
  // the wire.
  std::string data(600001, '\0');
  // The pattern repeats only every 256 bytes, so a fragment that is lost or shifted by a few bytes
  // changes the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  RpcHarness h(
      [&data](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        READ3res res;
        res.Count = static_cast<uint32_t>(data.size());
        res.Eof = true;
        res.Data = std::span(reinterpret_cast<uint8_t*>(data.data()), data.size());
        res.DataLength = res.Count;
        std::string body = testsupport::EncodeReplyBody(call.header.Xid, res);
        // The first two fragments, of 3 and 1 bytes, split the four-byte transaction id; the later
        // ones cut through the data.
        server.SendRecord(call.conn, body, {3, 1, 70000, 200000});
      },
      2, 4);
  // The extra 100 bytes are filled with 0xee, so writing past the data, even just its padding, is
  // noticed at the first of them.
  std::vector<uint8_t> buf(data.size() + 100, 0xee);
  READ3args args;
  args.File.Opaque = "fh";
  args.Count = static_cast<uint32_t>(data.size());
  READ3res res;
  res.Data = buf;
  CallBody call{kRpcVersion, kNfsProgram, kNfsVersion, NFSPROC3_READ, AuthNull(), AuthNull()};
  ASSERT_EQ(h.rpc->RPCSend(call, args, &res), nullptr);
  EXPECT_EQ(res.Count, data.size());
  EXPECT_TRUE(res.Eof);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + data.size()), data);
  EXPECT_EQ(buf[data.size()], 0xee);
}

// Arguments that fail half-way through their encoding.
struct BrokenArgs : Serializable {
  // Leaves eight bytes in the encode buffer before failing, which the next call must not send
  // along.
  Error Marshal(XdrEncoder& enc) const override {
    enc.PutUint32(0xdeadbeef);
    enc.PutUint32(0xdeadbeef);
    return NewError("cannot encode this");
  }
};

TEST_F(RpcClientTest, FailedEncodingSendsNothing) {
  RpcHarness h(EchoHandler(), 1, 4);
  GETPORTres res;
  EXPECT_EQ(ErrorText(h.rpc->RPCSend(testsupport::TestCallBody(), BrokenArgs{}, &res)),
            "cannot encode this");
  EXPECT_EQ(h.rpc->OutstandingForTest(), 0u);
  uint32_t val;
  // Runs on the same thread and so reuses the same thread-local buffer as the failed call.
  ASSERT_EQ(EchoCall(*h.rpc, 5, 6, &val), nullptr);
  EXPECT_EQ(val, EchoValue(5, 6));
  std::vector<FakeRpcServer::Call> calls = h.server.ReceivedCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The arguments are four words of four bytes. The eight bytes of the broken call would make it
  // 24.
  EXPECT_EQ(calls[0].args.size(), 16u) << "the call carried stray bytes";
}

TEST_F(RpcClientTest, LateReplyToAFailedCallIsDropped) {
  RpcTiming t = CurrentRpcTiming();
  // Set before the harness is built, since the client keeps the deadline it was made with. Four
  // waits of 100 ms and three pauses of 10 ms make the failing call last about 430 ms.
  t.reply_deadline = std::chrono::milliseconds(100);
  SetRpcTimingForTest(t);
  std::mutex mu;
  std::vector<uint32_t> held;
  RpcHarness h(
      [&](FakeRpcServer& server, const FakeRpcServer::Call& call) {
        // Calls with version 1 are held without an answer; others are echoed, so the later call
        // succeeds on the same server.
        if (CallArgs(call).Vers == 1) {
          std::lock_guard<std::mutex> lock(mu);
          held.push_back(call.header.Xid);
          return;
        }
        EchoHandler()(server, call);
      },
      1, 4);
  OutputCapture err(OutputCapture::kStderrOnly);
  uint32_t val;
  Error e = EchoCall(*h.rpc, 9, 1, &val);
  EXPECT_EQ(ErrorText(e),
            "number of retries exceeded the limit, failed with error: no reply within 0.1 seconds");
  EXPECT_EQ(h.rpc->OutstandingForTest(), 0u);
  {
    std::lock_guard<std::mutex> lock(mu);
    // One entry for each of the four attempts.
    ASSERT_EQ(held.size(), 4u);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [&](uint32_t x) { return x == held[0]; }))
        << "every attempt carries the same id";
    GETPORTres late;
    late.Val = 12345;
    EXPECT_TRUE(h.server.Reply(0, held[0], late));
  }
  // A new call has a new id, so the late value 12345 must not reach it.
  ASSERT_EQ(EchoCall(*h.rpc, 9, 2, &val), nullptr);
  EXPECT_EQ(val, EchoValue(9, 2));
  EXPECT_EQ(err.Err(), "");
}

TEST_F(RpcClientTest, IdsIncrementFromTheDrawnStart) {
  RpcHarness h(EchoHandler(), 1, 1);
  uint32_t val;
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(EchoCall(*h.rpc, 1, i, &val), nullptr);
  std::vector<FakeRpcServer::Call> calls = h.server.ReceivedCalls();
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    // Holds across the 32-bit limit too: the unsigned sum wraps from 4294967295 to 0, as the
    // client's counter does.
    EXPECT_EQ(calls[i].header.Xid, calls[i - 1].header.Xid + 1);
  }
}

}  // namespace
}  // namespace xoq::nfs
