/*
 * Exercises the mailbox with real threads: rendezvous, arrival order, and a loop serving many
 * requesters. Each test creates its own box and joins its threads before it ends, because they
 * hold references to its locals. Results are read after a join, which makes the other thread's
 * writes visible.
 */
#include "pkgs/xoqcore/common/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace xoq {
namespace {

using namespace std::chrono_literals;

TEST(MailboxTest, PostAndWaitReturnsOnlyOnceTheLoopTookTheEvent) {
  Mailbox<int> box;
  std::atomic<bool> returned{false};
  std::thread requester([&] {
    box.PostAndWait(42);
    returned = true;
  });
  // Gives the requester time to post and block. If it starts late the check still holds, since
  // nothing has been taken yet.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(box.Take(), 42);
  // Take may return before the requester has stored the flag, so the flag is read only after the
  // join.
  requester.join();
  EXPECT_TRUE(returned.load());
}

TEST(MailboxTest, EventsArriveInOrderAndPostNeverBlocks) {
  Mailbox<int> box;
  for (int i = 0; i < 10000; ++i) box.Post(i);  // nobody takes yet
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(box.Take(), i);
  EXPECT_FALSE(box.TryTake().has_value());
  EXPECT_FALSE(box.TakeFor(10ms).has_value());
}

// A loop that owns its state serves plain posts and rendezvous requests
// from many threads without losing or duplicating any.
TEST(MailboxTest, LoopWithManyRequesters) {
  struct Add {
    int n;
  };
  struct Watch {
    int id;
  };
  struct Stop {};
  using Event = std::variant<Add, Watch, Stop>;
  Mailbox<Event> box;
  std::atomic<int> watches_taken{0};
  int sum = 0;  // owned by the loop
  std::thread loop([&] {
    for (;;) {
      Event e = box.Take();
      if (std::holds_alternative<Stop>(e)) return;
      if (auto* a = std::get_if<Add>(&e)) sum += a->n;
      if (std::holds_alternative<Watch>(e)) watches_taken.fetch_add(1);
    }
  });
  std::vector<std::thread> requesters;
  for (int t = 0; t < 8; ++t) {
    requesters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The plain post is queued ahead of the same thread's request, so once PostAndWait
        // returns, that Add has been taken too.
        box.Post(Add{1});
        box.PostAndWait(Watch{t});
      }
    });
  }
  for (auto& r : requesters) r.join();
  // Posted after the requesters are joined, so Stop is queued behind all 3200 of their events and
  // the loop drops none.
  box.PostAndWait(Stop{});
  loop.join();
  EXPECT_EQ(sum, 8 * 200);
  EXPECT_EQ(watches_taken.load(), 8 * 200);
}

}  // namespace
}  // namespace xoq
