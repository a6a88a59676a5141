/*
 * Exercises the channel with real threads at capacity 0, where a send waits for its receiver, and
 * at capacities 1 and 2, where values are buffered. Short sleeps give a thread time to reach its
 * wait before the test looks or closes. The closing checks come after the joins, so they read
 * settled results.
 */
#include "pkgs/xoqcore/common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace xoq {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, RendezvousSendWaitsForTheReceiver) {
  Channel<int> ch(0);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    returned = true;
  });
  // If the sender starts late, the check below still passes, so this pause cannot cause a false
  // failure.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());  // nobody has taken it yet
  std::optional<int> v = ch.Receive();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 7);
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ch.TrySend(1));  // never without a receiver at capacity 0
}

TEST(ChannelTest, RendezvousManySendersManyReceivers) {
  Channel<int> ch(0);
  constexpr int kSenders = 4, kPer = 250;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::multiset<int> got;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      // Each sender has its own range, e.g. sender 2 sends 500 to 749, so together they send 0 to
      // 999 once each.
      for (int i = 0; i < kPer; ++i) EXPECT_TRUE(ch.Send(s * kPer + i));
    });
  }
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; ++r) {
    receivers.emplace_back([&] {
      while (auto v = ch.Receive()) {
        std::lock_guard<std::mutex> lock(mu);
        got.insert(*v);
      }
    });
  }
  // Senders must finish before the close, which would make a waiting Send return false; the
  // receivers' loops end only after it.
  for (auto& t : threads) t.join();
  ch.Close();
  for (auto& t : receivers) t.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kSenders * kPer));
  int expect = 0;
  // The multiset iterates in rising order, so a lost or doubled value breaks the match.
  for (int v : got) EXPECT_EQ(v, expect++);
}

TEST(ChannelTest, CloseWakesSendersAndReceivers) {
  Channel<int> ch(0);
  std::atomic<int> send_result{-1};
  std::thread sender([&] { send_result = ch.Send(1) ? 1 : 0; });
  std::thread receiver_wait([&] {
    // Receives the one value or nothing, whichever the race gives, then
    // nothing once closed.
    while (ch.Receive()) {
    }
  });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  sender.join();
  receiver_wait.join();
  EXPECT_NE(send_result.load(), -1);
  EXPECT_FALSE(ch.Send(2));
  EXPECT_FALSE(ch.Receive().has_value());
  EXPECT_TRUE(ch.Closed());
}

TEST(ChannelTest, CloseWithdrawsAnUntakenRendezvousValue) {
  Channel<int> ch(0);
  std::atomic<int> send_result{-1};
  std::thread sender([&] { send_result = ch.Send(1) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  ch.Close();
  // The join must precede the Receive: until the woken sender has withdrawn its value, a receiver
  // could still take it.
  sender.join();
  EXPECT_EQ(send_result.load(), 0);
  EXPECT_FALSE(ch.Receive().has_value());
}

TEST(ChannelTest, BufferedDrainsAfterClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));  // full
  ch.Close();
  EXPECT_FALSE(ch.Send(4));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_FALSE(ch.Receive().has_value());
}

TEST(ChannelTest, BufferedSendBlocksWhenFull) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::atomic<bool> sent{false};
  std::thread t([&] {
    ch.Send(2);
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());
  // Taking 1 frees the only slot, which lets the blocked Send finish.
  EXPECT_EQ(ch.Receive(), 1);
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.Receive(), 2);
}

}  // namespace
}  // namespace xoq
