/*
 * Tests the one-entry cursor over a scripted directory, then the refillable buffer beneath it on
 * its own. ScriptedIter records the count of each read and can attach errors to a chosen read or
 * fail from a chosen entry on, which lets the tests tie what the cursor hands out to the refill it
 * came from. Loops that could spin on a failing directory are bounded, so a regression shows as a
 * failed check and not as a hang.
 */
#include "pkgs/xoqcore/fs/buffered_cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fs/refillable_buffer.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq {
namespace {

// A directory of n entries "e0".."e<n-1>" that records the counts asked of
// it and fails as scripted.
class ScriptedIter final : public ReadDirIter {
 public:
  explicit ScriptedIter(int n) : n_(n) {}
  void Close() override { closed_ = true; }
  // With fail_forever_ set this stays true past the last entry until Close, which is the case that
  // could trap a consumer.
  bool HasNext() override { return !closed_ && (pos_ < n_ || fail_forever_); }
  DirBatch Next(int count) override {
    counts.push_back(count);
    // Calls are numbered from 0, so the read made when the cursor is created is call 0.
    int call = static_cast<int>(counts.size()) - 1;
    DirBatch b;
    if (fail_forever_ && pos_ >= fail_at_) {
      b.err = fail_err_;
      return b;
    }
    int end = std::min(n_, pos_ + count);
    // Stops a batch short at the failing entry, so the failure comes from a later read that
    // carries no entries. With fail_at_ 350 the reads give 200 entries, then 150, then the error.
    if (fail_forever_) end = std::min(end, fail_at_);
    for (; pos_ < end; ++pos_) b.files.push_back(std::make_shared<testsupport::FakeFile>(fmt::format("e{}", pos_)));
    if (call == entry_errors_call) b.entry_errors = entry_errors;
    if (call == err_call) b.err = err;
    return b;
  }
  // From entry index at on, every Next fails with err (HasNext stays true).
  void FailForever(int at, Error err) {
    fail_forever_ = true;
    fail_at_ = at;
    fail_err_ = std::move(err);
  }

  std::vector<int> counts;
  // -1 matches no call number, so nothing is attached unless a test sets it.
  int entry_errors_call = -1;
  std::vector<Error> entry_errors;
  int err_call = -1;
  Error err;
  bool closed_ = false;

 private:
  int n_;
  int pos_ = 0;
  bool fail_forever_ = false;
  int fail_at_ = 0;
  Error fail_err_;
};

// Collects names until the cursor ends. A batch that carries an error adds no names, so this suits
// directories scripted without errors.
std::vector<std::string> Drain(const ReadDirIterPtr& c, std::vector<DirBatch>* all = nullptr) {
  std::vector<std::string> names;
  for (int guard = 0; c->HasNext() && guard < 100000; ++guard) {
    DirBatch b = c->Next(1);
    if (all) all->push_back(b);
    if (b.err) {
      if (Is(b.err, kErrEOF)) break;
      continue;
    }
    for (const FilePtr& f : b.files) names.push_back(f->Name());
  }
  return names;
}

TEST(BufferedCursorTest, HandsOutEntriesOneByOneInRefillsOf200) {
  auto inner = std::make_shared<ScriptedIter>(450);
  ReadDirIterPtr c = NewBufferedCursor(inner);
  EXPECT_THAT(inner->counts, testing::ElementsAre(200)) << "the first refill happens at creation";
  std::vector<DirBatch> all;
  std::vector<std::string> names = Drain(c, &all);
  ASSERT_EQ(names.size(), 450u);
  for (int i = 0; i < 450; ++i) EXPECT_EQ(names[i], fmt::format("e{}", i));
  for (const DirBatch& b : all) EXPECT_LE(b.files.size(), 1u);
  // 450 entries arrive as 200, 200 and 50. The third read still asks for 200, and no fourth
  // follows because the directory then reports no more.
  EXPECT_THAT(inner->counts, testing::ElementsAre(200, 200, 200));
  EXPECT_FALSE(c->HasNext());
  DirBatch end = c->Next(1);
  EXPECT_TRUE(end.files.empty());
  EXPECT_EQ(end.err, kErrEOF);
}

TEST(BufferedCursorTest, EmptyDirectory) {
  auto inner = std::make_shared<ScriptedIter>(0);
  ReadDirIterPtr c = NewBufferedCursor(inner);
  // False from the start, yet Next may still be called and answers with the end error.
  EXPECT_FALSE(c->HasNext());
  DirBatch b = c->Next(1);
  EXPECT_EQ(b.err, kErrEOF);
  EXPECT_TRUE(b.files.empty());
  EXPECT_TRUE(b.entry_errors.empty());
}

TEST(BufferedCursorTest, PerEntryErrorsAndFailuresComeWithTheFirstEntryOfTheirRefill) {
  auto inner = std::make_shared<ScriptedIter>(450);
  Error e1 = NewError("entry one");
  inner->entry_errors_call = 1;  // the refill of entries 200..399
  inner->entry_errors = {e1};
  inner->err_call = 2;  // the refill of entries 400..449
  inner->err = kErrIO;
  // The script has to be complete by now, because creating the cursor already makes the first
  // read.
  ReadDirIterPtr c = NewBufferedCursor(inner);
  std::vector<DirBatch> all;
  std::vector<std::string> names;
  while (c->HasNext()) {
    DirBatch b = c->Next(1);
    // The end error is not stored, so all holds just the batches that came from the directory.
    if (b.err == kErrEOF) break;
    all.push_back(b);
  }
  ASSERT_EQ(all.size(), 450u);
  for (int i = 0; i < 450; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].files.size(), 1u);
    // Entry 200 is the first of the second refill, so it alone carries the entry error; its
    // neighbours 199 and 201 have none.
    EXPECT_EQ(all[i].entry_errors, i == 200 ? std::vector<Error>{e1} : std::vector<Error>{});
    // The failed read also returned 50 entries. Its error comes with entry 400, and the other 49
    // are still handed out without one.
    EXPECT_EQ(all[i].err, i == 400 ? kErrIO : nullptr);
  }
  // A failed refill ends the reading: no refill after it.
  EXPECT_EQ(inner->counts.size(), 3u);
}

// A directory whose reads keep failing without an entry while it reports
// more: the failure comes out once as the error of Next and the reading ends.
TEST(BufferedCursorTest, DirectoryThatKeepsFailingEndsTheReading) {
  // The three starts differ in where the failure falls: 0 fails the read made at creation, 200
  // fails right after a full refill, and 350 fails after a short one.
  for (int at : {0, 200, 350}) {
    SCOPED_TRACE(at);
    auto inner = std::make_shared<ScriptedIter>(450);
    inner->FailForever(at, kErrRPCRequestFail);
    ReadDirIterPtr c = NewBufferedCursor(inner);
    int entries = 0, failures = 0, calls = 0;
    // The count is raised only while HasNext is true, so reaching the limit means the cursor kept
    // promising more.
    while (c->HasNext() && calls++ < 10000) {
      DirBatch b = c->Next(1);
      if (b.err == kErrEOF) break;
      if (b.err) {
        ++failures;
        EXPECT_TRUE(b.files.empty());
        EXPECT_EQ(b.err, kErrRPCRequestFail);
        continue;
      }
      ++entries;
    }
    EXPECT_EQ(entries, at);
    // The directory would fail on every read, so exactly one failure shows that the cursor stopped
    // asking after the first.
    EXPECT_EQ(failures, 1);
    EXPECT_LT(calls, 10000) << "held in a loop";
    EXPECT_FALSE(c->HasNext());
    EXPECT_EQ(c->Next(1).err, kErrEOF);
  }
}

TEST(BufferedCursorTest, ClosePassesToTheInnerIterator) {
  auto inner = std::make_shared<ScriptedIter>(10);
  ReadDirIterPtr c = NewBufferedCursor(inner);
  c->Close();
  EXPECT_TRUE(inner->closed_);
}

TEST(BufferedCursorDeathTest, CountOtherThanOneAborts) {
  // The threadsafe style runs the test afresh in a new process, which avoids forking while other
  // threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ReadDirIterPtr c = NewBufferedCursor(std::make_shared<ScriptedIter>(3));
  EXPECT_DEATH(c->Next(2), "bufferedCursor only support batch size of 1");
}

// Many consumers at once: every item is handed out exactly once, one refill
// at a time.
TEST(RefillableBufferTest, ConcurrentConsumersTakeEachItemOnce) {
  // 37 does not divide 20000: after 540 full refills 20 items remain, so the last refill is a
  // partial one.
  constexpr int kTotal = 20000, kRefill = 37;
  std::atomic<int> next{0}, refilling{0}, overlap{0};
  auto buf = NewRefillableBuffer<int>([&] { return next.load() < kTotal; },
                                      [&] {
                                        // fetch_add returns the earlier value, so anything but 0
                                        // means another refill was still running.
                                        if (refilling.fetch_add(1) != 0) ++overlap;
                                        std::vector<int> v;
                                        // The test of next and its increment are separate steps,
                                        // so staying below kTotal relies on refills not
                                        // overlapping.
                                        for (int i = 0; i < kRefill && next.load() < kTotal; ++i) v.push_back(next++);
                                        refilling.fetch_sub(1);
                                        return v;
                                      });
  std::mutex mu;
  std::vector<int> got;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      // Each thread gathers into its own list and takes the lock once at the end, so the test's
      // mutex does not serialize the calls to Next.
      std::vector<int> mine;
      for (;;) {
        Result<int> r = buf->Next();
        if (r.err) {
          EXPECT_EQ(r.err, kErrEOF);
          break;
        }
        mine.push_back(r.value);
      }
      std::lock_guard<std::mutex> lock(mu);
      got.insert(got.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got.size(), static_cast<size_t>(kTotal));
  // Once sorted, got must be exactly 0 to 19999; a lost item or one handed out twice would shift
  // the sequence or change its size.
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(got[i], i);
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_FALSE(buf->HasNext());
}

// The first two refills are empty and the third gives 7, so a single Next has to go through all
// three. An empty refill is not the end; the end comes when the source test turns false, here at
// calls == 3.
TEST(RefillableBufferTest, EmptyRefillRefillsAgain) {
  int calls = 0;
  auto buf = NewRefillableBuffer<int>([&] { return calls < 3; },
                                      [&] {
                                        ++calls;
                                        return calls == 3 ? std::vector<int>{7} : std::vector<int>{};
                                      });
  Result<int> r = buf->Next();
  EXPECT_EQ(r.err, nullptr);
  EXPECT_EQ(r.value, 7);
  EXPECT_EQ(buf->Next().err, kErrEOF);
}

}  // namespace
}  // namespace xoq
