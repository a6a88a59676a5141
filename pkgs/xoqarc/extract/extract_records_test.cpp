#include "pkgs/xoqarc/extract/extract_records.h"

#include <gtest/gtest.h>

#include <string>

namespace xoq::xoqarc {
namespace {

// Processes an entry of name at offset as the extraction does: the record
// taken, its version set when it has none, done.
void Process(ExtractRecords& r, const std::string& name, uint64_t offset) {
  ExtractRecords::Held h = r.Acquire(name);
  if (!h.rec->HasVersion) {
    h.rec->HasVersion = true;
    h.rec->Offset = offset;
  } else if (h.rec->Offset < offset) {
    h.rec->Offset = offset;
  }
  h.rec->Done.store(true);
}

TEST(ExtractRecords, AcquireTellsWhetherTheRecordExisted) {
  ExtractRecords r(10);
  {
    ExtractRecords::Held a = r.Acquire("d");
    EXPECT_FALSE(a.loaded);
    EXPECT_TRUE(a.lock.owns_lock());
  }
  ExtractRecords::Held b = r.Acquire("d");
  EXPECT_TRUE(b.loaded);
  EXPECT_EQ(r.Find("d"), b.rec);
  EXPECT_EQ(r.Find("e"), nullptr);
}

TEST(ExtractRecords, PruningDeletesTheVersionsThatAreDone) {
  ExtractRecords r(4);
  uint64_t off = 0;
  for (const char* n : {"a", "b", "c", "b"}) {
    r.Queue(n, off);
    Process(r, n, off);
    off += 512;
  }
  // The queue is full: the next name runs the pass instead of being queued.
  r.Queue("e", off);
  // "b"'s first element names an older version than its record's: it is
  // the second element that deletes it.
  EXPECT_EQ(r.Size(), 0u);
}

TEST(ExtractRecords, ARecordNobodyFinishesNeverStallsPruning) {
  // A record made for a name whose entry never runs (a missing parent of a
  // filtered member, say): set aside once, then dropped from the queue, and
  // the other records are still pruned as the archive goes on.
  ExtractRecords r(100);
  r.Acquire("stuck");  // made, never done
  uint64_t off = 0;
  r.Queue("stuck", off);
  std::size_t most = 0;
  for (int i = 0; i < 20000; ++i) {
    off += 512;
    const std::string n = "f" + std::to_string(i);
    r.Queue(n, off);
    Process(r, n, off);
    most = std::max(most, r.Size());
  }
  EXPECT_LE(most, 2 * 100 + 2) << "records grow with the archive";
  EXPECT_NE(r.Find("stuck"), nullptr);
}

TEST(ExtractRecords, APinnedRecordStays) {
  ExtractRecords r(2);
  r.Queue("l", 0);
  Process(r, "l", 0);
  r.Find("l")->Pinned.store(true);
  r.Queue("x", 512);
  Process(r, "x", 512);
  r.Queue("y", 1024);  // runs the pass
  EXPECT_NE(r.Find("l"), nullptr);
  EXPECT_EQ(r.Find("x"), nullptr);
}

}  // namespace
}  // namespace xoq::xoqarc
