#include "pkgs/xoqarc/walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "pkgs/xoqarc/archive_for_test.h"
#include "pkgs/xoqcore/common/task.h"
#include "testsupport/fixtures/error_matchers.h"

namespace xoq::xoqarc {
namespace {

using tartest::EndOfArchive;
using tartest::File;
using tartest::StringSeeker;

std::string ManyMembers(int n, std::size_t size) {
  std::string a;
  for (int i = 0; i < n; ++i) a += File("m" + std::to_string(i), std::string(size, static_cast<char>('a' + i % 26)));
  return a + EndOfArchive();
}

struct Rig {
  explicit Rig(std::string archive, std::size_t chunk = 512, int64_t capacity = 8, std::size_t queue = 2)
      : stream(std::move(archive)), chunks(chunk, capacity), entries(queue), reading(chunk, &chunks) {
    EntryReaderOptions o;
    o.chunkSize = chunk;
    o.entryDataChanSize = queue;
    reader = std::make_unique<entryReaderImpl>(&stream, &reading, &chunks, &entries, o);
  }
  StringSeeker stream;
  ChunkPool chunks;
  EntryPool entries;
  readingFileContentsProcessor reading;
  std::unique_ptr<entryReaderImpl> reader;
};

// The per-entry step runs on the walking thread in archive order; at most n
// entries are processed at once; the walk returns when all are done.
TEST(WalkTest, PreprocessInOrderAndAtMostNProcessing) {
  Rig rig(ManyMembers(300, 700));
  const std::thread::id walker = std::this_thread::get_id();
  std::vector<std::string> order;
  std::atomic<int> running{0}, peak{0}, processed{0};
  Error err = Walk(
      *rig.reader,
      [&](Entry* e) {
        EXPECT_EQ(std::this_thread::get_id(), walker);
        order.push_back(e->GetHeader()->Name());
      },
      [&](Entry* e) {
        int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::size_t bytes = 0;
        while (ChunkRef c = e->GetNextDataChunk()) bytes += static_cast<std::size_t>(c->Length);
        EXPECT_EQ(bytes, 700u);
        --running;
        ++processed;
        e->Release();
      },
      3);
  XOQ_ASSERT_OK(err);
  EXPECT_EQ(processed.load(), 300);
  EXPECT_LE(peak.load(), 3);
  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], "m" + std::to_string(i));
  EXPECT_EQ(rig.entries.Outstanding(), 0);
  EXPECT_EQ(rig.chunks.Outstanding(), 0);
}

// With the pool held to two threads and more slots than threads, entries
// still finish: nothing pooled waits for work queued behind it.
TEST(WalkTest, FinishesWithThePoolCappedAtTwoThreads) {
  const int saved = GetMaxThreads();
  SetMaxThreads(2);
  Rig rig(ManyMembers(1000, 1500), 512, 4, 1);
  std::atomic<int> processed{0};
  Error err = Walk(
      *rig.reader, [](Entry*) {},
      [&](Entry* e) {
        while (ChunkRef c = e->GetNextDataChunk()) {
        }
        ++processed;
        e->Release();
      },
      50);
  SetMaxThreads(saved);
  XOQ_ASSERT_OK(err);
  EXPECT_EQ(processed.load(), 1000);
}

// Entries released without their data being taken (an extraction that
// stopped at a write error) never stall the reader, with one free chunk.
TEST(WalkTest, EntriesReleasedUnreadDoNotStallTheReader) {
  Rig rig(ManyMembers(50, 20000), 512, 1, 1);
  std::atomic<int> processed{0};
  Error err = Walk(
      *rig.reader, [](Entry*) {},
      [&](Entry* e) {
        // Takes one chunk at most, then gives up on the member.
        ChunkRef first = e->GetNextDataChunk();
        first.reset();
        ++processed;
        e->Release();
      },
      8);
  XOQ_ASSERT_OK(err);
  EXPECT_EQ(processed.load(), 50);
  EXPECT_EQ(rig.chunks.Outstanding(), 0);
}

// In batches, a task processes its entries in archive order and then ends
// its batch; the walk returns only after every batch has ended, and never
// more than n tasks process entries at once.
TEST(WalkTest, BatchesEndOnTheirTaskBeforeTheWalkReturns) {
  Rig rig(ManyMembers(2000, 0));
  std::atomic<int> processed{0}, ended{0}, running{0}, peak{0};
  thread_local int in_batch = 0;
  thread_local std::string last;
  std::atomic<bool> out_of_order{false};
  WalkOptions options;
  options.batch = 100;
  options.batch_end = [&] {
    EXPECT_GT(in_batch, 0);
    in_batch = 0;
    last.clear();
    ++ended;
  };
  Error err = Walk(
      *rig.reader, [](Entry*) {},
      [&](Entry* e) {
        int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        const std::string name = e->GetHeader()->Name();
        if (!last.empty() && std::stoi(name.substr(1)) < std::stoi(last.substr(1))) out_of_order = true;
        last = name;
        ++in_batch;
        ++processed;
        --running;
        e->Release();
      },
      150, options);
  XOQ_ASSERT_OK(err);
  EXPECT_EQ(processed.load(), 2000);
  EXPECT_GE(ended.load(), 2000 / 100);
  EXPECT_LE(peak.load(), 150);
  EXPECT_FALSE(out_of_order.load());
}

// Batches larger than n: still no more than n tasks at once, every entry
// processed once, and the walk does not wait for a full batch to start one
// (the last, short batch of each hand-over runs too).
TEST(WalkTest, BatchesLargerThanTheSlotsRunAtMostNTasks) {
  Rig rig(ManyMembers(3000, 0));
  std::atomic<int> processed{0}, running{0}, peak{0}, ended{0};
  WalkOptions options;
  options.batch = 700;
  options.batch_end = [&] { ++ended; };
  Error err = Walk(
      *rig.reader, [](Entry*) {},
      [&](Entry* e) {
        int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::yield();
        ++processed;
        --running;
        e->Release();
      },
      2, options);
  XOQ_ASSERT_OK(err);
  EXPECT_EQ(processed.load(), 3000);
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(ended.load(), 3000 / 700);
  EXPECT_EQ(rig.entries.Outstanding(), 0);
}

// Tasks that all wait (on a blocked output, say) hold at most four batches'
// entries, however many slots there are, or the number asked
// (in_process): here every task waits until the walk has handed out that
// many.
TEST(WalkTest, EntriesInProcessAreBoundedByFourBatchesOrTheNumberAsked) {
  constexpr int kBatch = 700;
  struct Case {
    int64_t in_process;
    int bound;
  };
  for (const Case& c : {Case{0, 4 * kBatch}, Case{2000, 2000}, Case{5000, 5000}}) {
    Rig rig(ManyMembers(5000, 0));
    std::atomic<int> preprocessed{0}, released{0}, most_held{0}, processed{0};
    WalkOptions options;
    options.batch = kBatch;
    options.in_process = c.in_process;
    // A batch's entries count as released when it ends: the walk gives
    // their units back after that.
    thread_local int in_batch = 0;
    options.batch_end = [&] {
      released += in_batch;
      in_batch = 0;
    };
    Error err = Walk(
        *rig.reader,
        [&](Entry*) {
          const int held = ++preprocessed - released.load();
          if (held > most_held.load()) most_held = held;
        },
        [&](Entry* e) {
          while (preprocessed.load() < c.bound && released.load() == 0) std::this_thread::yield();
          ++in_batch;
          ++processed;
          e->Release();
        },
        50, options);
    XOQ_ASSERT_OK(err);
    EXPECT_EQ(processed.load(), 5000) << c.in_process;
    EXPECT_EQ(most_held.load(), c.bound) << c.in_process;
    EXPECT_EQ(rig.entries.Outstanding(), 0) << c.in_process;
  }
}

// The reader's error comes back after every entry was processed.
TEST(WalkTest, GivesTheReadersErrorAfterTheEntries) {
  std::string cut = ManyMembers(5, 100);
  cut.resize(cut.size() - 1024 - 600);  // inside the last member
  Rig rig(cut);
  std::atomic<int> processed{0};
  Error err = Walk(
      *rig.reader, [](Entry*) {},
      [&](Entry* e) {
        while (ChunkRef c = e->GetNextDataChunk()) {
        }
        ++processed;
        e->Release();
      },
      4);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(processed.load(), 4);
}

}  // namespace
}  // namespace xoq::xoqarc
