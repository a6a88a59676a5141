#include "pkgs/xoqarc/entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkgs/xoqarc/header_internal.h"

namespace xoq::xoqarc {
namespace {

HeaderPtr Named(const std::string& name) {
  auto h = std::make_shared<headerInternal>();
  h->name = name;
  return h;
}

ChunkRef ChunkOf(ChunkPool& pool, int64_t len) {
  ChunkRef c = pool.Get();
  c->Length = len;
  return c;
}

TEST(EntryTest, DataPassesInOrderAndEndsWithTheMarker) {
  ChunkPool chunks(16, 8);
  EntryPool pool(4);
  entryImpl* e = pool.newEntryReleaseCounter(Named("a"), 512, 2);
  EXPECT_EQ(e->GetHeader()->Name(), "a");
  EXPECT_EQ(e->GetDataOffset(), 512u);
  EXPECT_FALSE(e->ForceOverwrite());
  EXPECT_FALSE(e->IsMissingParent());
  e->AddNextDataChunk(ChunkOf(chunks, 1));
  e->AddNextDataChunk(ChunkOf(chunks, 2));
  e->AddNextDataChunk(nullptr);
  EXPECT_EQ(e->GetNextDataChunk()->Length, 1);
  EXPECT_EQ(e->GetNextDataChunk()->Length, 2);
  EXPECT_EQ(e->GetNextDataChunk(), nullptr);
  e->ReleaseByReader();
  EXPECT_EQ(pool.Outstanding(), 1);
  e->Release();
  EXPECT_EQ(pool.Outstanding(), 0);
  EXPECT_EQ(chunks.Outstanding(), 0);
}

// The last release returns the record; a reused record is clean.
TEST(EntryTest, ARecordComesBackCleanForItsNextMember) {
  ChunkPool chunks(16, 8);
  EntryPool pool(4);
  entryImpl* e = pool.newEntryReleaseCounter(Named("a"), 1, 2);
  e->SetForceOverwrite(true);
  e->AddNextDataChunk(ChunkOf(chunks, 5));
  e->ReleaseByReader();
  e->Release();
  // Its queued chunk went back with it, not at its next use.
  EXPECT_EQ(chunks.Outstanding(), 0);
  entryImpl* again = pool.newEntryReleaseCounter(Named("b"), 2, 1);
  EXPECT_EQ(again, e);
  EXPECT_EQ(pool.Made(), 1);
  EXPECT_FALSE(again->ForceOverwrite());
  again->AddNextDataChunk(nullptr);
  EXPECT_EQ(again->GetNextDataChunk(), nullptr);
  again->Release();
  EXPECT_EQ(pool.Outstanding(), 0);
}

TEST(EntryTest, KnowsAMadeUpParent) {
  EntryPool pool(4);
  entryImpl* e =
      pool.newEntryReleaseCounter(std::make_shared<MissingParentHeader>(Named("x/y"), "x", 0755), 0, 1);
  EXPECT_TRUE(e->IsMissingParent());
  EXPECT_EQ(e->GetHeader()->Name(), "x");
  e->Release();
}

// An operation that gives up on a member before its end releases it: the
// queued chunks go back at once and a reader blocked on the full queue goes
// on, dropping the rest of the data.
TEST(EntryTest, AReleaseBeforeTheEndFreesTheReader) {
  ChunkPool chunks(16, 3);
  EntryPool pool(2);
  entryImpl* e = pool.newEntryReleaseCounter(Named("big"), 0, 2);
  std::thread reader([&] {
    // Far more chunks than the queue and the pool hold together.
    for (int i = 0; i < 100; ++i) e->AddNextDataChunk(ChunkOf(chunks, i));
    e->AddNextDataChunk(nullptr);
    e->ReleaseByReader();
  });
  ChunkRef first = e->GetNextDataChunk();
  EXPECT_EQ(first->Length, 0);
  first.reset();
  e->Release();
  reader.join();
  EXPECT_EQ(chunks.Outstanding(), 0);
  EXPECT_EQ(pool.Outstanding(), 0);
}

TEST(EntryTest, AFullQueueHoldsTheReaderUntilTheOperationTakes) {
  ChunkPool chunks(16, 8);
  EntryPool pool(2);
  entryImpl* e = pool.newEntryReleaseCounter(Named("q"), 0, 2);
  std::atomic<int> added{0};
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      e->AddNextDataChunk(ChunkOf(chunks, i));
      ++added;
    }
    e->AddNextDataChunk(nullptr);
    e->ReleaseByReader();
  });
  int64_t want = 0;
  while (ChunkRef c = e->GetNextDataChunk()) {
    EXPECT_EQ(c->Length, want++);
    // Never more than the queue's two ahead of what was taken.
    EXPECT_LE(added.load(), want + 2);
  }
  EXPECT_EQ(want, 5);
  reader.join();
  e->Release();
  EXPECT_EQ(pool.Outstanding(), 0);
}

}  // namespace
}  // namespace xoq::xoqarc
