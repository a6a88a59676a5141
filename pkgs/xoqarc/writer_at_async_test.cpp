// The archive file's writers: blocks written in concurrent chunks at their
// offsets, a failed chunk failing every later write and the close, the
// sequential adapter's ranges, blocks handed over instead of copied, and
// the order of closing a chain.
#include "pkgs/xoqarc/writer_at_async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {
namespace {

class FileImage final : public WriterAtCloser {
 public:
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override {
    std::lock_guard<std::mutex> lock(mu);
    ++writes;
    if (fail_at >= 0 && offset >= fail_at) return {0, kErrIO};
    const std::size_t end = static_cast<std::size_t>(offset) + len;
    if (bytes.size() < end) bytes.resize(end, '?');
    bytes.replace(static_cast<std::size_t>(offset), len, buf, len);
    return len;
  }
  Error Close() override {
    std::lock_guard<std::mutex> lock(mu);
    order->push_back(name);
    return close_err;
  }
  std::mutex mu;
  std::string bytes;
  int writes = 0;
  int64_t fail_at = -1;
  Error close_err;
  std::string name = "file";
  std::shared_ptr<std::vector<std::string>> order = std::make_shared<std::vector<std::string>>();
};

std::string Pattern(std::size_t n, char base) {
  std::string s(n, base);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(base + i % 20);
  return s;
}

TEST(WriterAtAsync, BlocksLandAtTheirOffsetsInChunksAndTheCallerMayReuseItsBuffer) {
  auto throttle = std::make_shared<Semaphore>(3);
  auto copier = std::make_shared<ChunkCopier>(1024, throttle);
  auto image = std::make_shared<FileImage>();
  auto async = std::make_shared<WriterAtAsync>(image, copier);
  WriterAtToWriterAdapter sink(async, 0);
  std::string want;
  std::string buf;
  for (int i = 0; i < 20; ++i) {
    buf = Pattern(static_cast<std::size_t>(500 + i * 300), static_cast<char>('A' + i));
    want += buf;
    ASSERT_EQ(sink.Write(buf.data(), buf.size()).value, buf.size());
    buf.assign(buf.size(), 'X');  // reused at once
  }
  EXPECT_EQ(ErrorText(sink.Close()), "");
  EXPECT_EQ(image->bytes == want, true);
  EXPECT_GT(image->writes, 20);  // large blocks went in several chunks
  EXPECT_EQ(throttle->Available(), 3);
}

TEST(WriterAtAsync, AFailedChunkFailsEveryLaterWriteAndTheClose) {
  auto copier = std::make_shared<ChunkCopier>(1024, std::make_shared<Semaphore>(2));
  auto image = std::make_shared<FileImage>();
  image->fail_at = 4096;
  auto async = std::make_shared<WriterAtAsync>(image, copier);
  const std::string block(8192, 'b');
  EXPECT_EQ(async->WriteAt(block.data(), block.size(), 0).value, block.size());
  Result<std::size_t> later;
  for (int i = 1; i < 100 && !later.err; ++i) {
    later = async->WriteAt(block.data(), block.size(), 8192 * i);
  }
  EXPECT_EQ(later.value, 0u);
  EXPECT_TRUE(Is(later.err, kErrIO));
  EXPECT_TRUE(Is(async->Close(), kErrIO));
  EXPECT_EQ(*image->order, std::vector<std::string>{"file"});
}

// A block handed over: its bytes land like a written copy's, it is kept
// (not copied) until its last chunk is written and released then, and a
// block given after a failure is released at once. Over a writer that is
// not asynchronous the adapter writes the block's bytes.
class CountedBlock final : public GetterSectionAt {
 public:
  CountedBlock(std::string bytes, std::atomic<int>& released) : bytes_(std::move(bytes)), released_(released) {}
  ~CountedBlock() override { ++released_; }
  Result<Section> GetSectionAt(int64_t offset, std::size_t length) override {
    Section s;
    s.data = std::string_view(bytes_).substr(static_cast<std::size_t>(offset), length);
    return s;
  }

 private:
  std::string bytes_;
  std::atomic<int>& released_;
};

TEST(WriterAtToWriterAdapter, HandedOverBlocksLandInOrderAndAreReleasedOnceWritten) {
  auto throttle = std::make_shared<Semaphore>(3);
  auto image = std::make_shared<FileImage>();
  auto async = std::make_shared<WriterAtAsync>(image, std::make_shared<ChunkCopier>(1024, throttle));
  WriterAtToWriterAdapter sink(async, 0);
  std::atomic<int> released{0};
  std::string want;
  for (int i = 0; i < 10; ++i) {
    const std::string bytes = Pattern(static_cast<std::size_t>(700 + i * 400), static_cast<char>('a' + i));
    want += bytes.substr(0, bytes.size() - 3);
    ASSERT_EQ(sink.WriteBlock(std::make_shared<CountedBlock>(bytes, released), bytes.size() - 3).value,
              bytes.size() - 3);
    if (i % 3 == 0) {  // copies between the blocks
      ASSERT_EQ(sink.Write("xyz", 3).value, 3u);
      want += "xyz";
    }
  }
  EXPECT_EQ(ErrorText(sink.Close()), "");
  EXPECT_EQ(released.load(), 10);
  EXPECT_EQ(image->bytes == want, true);
  EXPECT_EQ(throttle->Available(), 3);

  auto failing = std::make_shared<FileImage>();
  failing->fail_at = 0;
  auto failing_async = std::make_shared<WriterAtAsync>(failing, std::make_shared<ChunkCopier>(1024, throttle));
  WriterAtToWriterAdapter failing_sink(failing_async, 0);
  Result<std::size_t> w;
  for (int i = 0; i < 100 && !w.err; ++i) w = failing_sink.WriteBlock(std::make_shared<CountedBlock>("abc", released), 3);
  EXPECT_TRUE(Is(w.err, kErrIO));
  EXPECT_TRUE(Is(failing_sink.Close(), kErrIO));

  auto direct = std::make_shared<FileImage>();
  WriterAtToWriterAdapter direct_sink(direct, 0);
  released = 0;
  EXPECT_EQ(direct_sink.WriteBlock(std::make_shared<CountedBlock>("hello", released), 4).value, 4u);
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(direct->bytes, "hell");
}

// A session that records the space asked for ahead and the writes.
class ReservingSession final : public FileIOSession {
 public:
  Error Close() override { return nullptr; }
  Result<std::size_t> Read(char*, std::size_t) override { return {0, kErrNotAllowed}; }
  Result<std::size_t> ReadAt(char*, std::size_t, int64_t) override { return {0, kErrNotAllowed}; }
  Result<int64_t> SeekForward(int64_t) override { return {0, kErrNotAllowed}; }
  Result<std::size_t> WriteAt(const char*, std::size_t len, int64_t offset) override {
    std::lock_guard<std::mutex> lock(mu);
    if (offset + static_cast<int64_t>(len) > reservedEnd) uncovered = true;
    return len;
  }
  void ReserveAhead(int64_t offset, int64_t len) override {
    std::lock_guard<std::mutex> lock(mu);
    if (offset != reservedEnd) gap = true;
    reservedEnd = offset + len;
    ++calls;
  }
  std::mutex mu;
  int64_t reservedEnd = 0;
  int calls = 0;
  bool uncovered = false, gap = false;
};

TEST(SessionWriterAtCloser, ReservesTheArchivesSpaceAheadOfEveryWriteAStepAtATime) {
  // Writes of many tasks out of order, 1 MiB each over 200 MiB: each lands
  // in space asked for before it, the reservations follow each other, and
  // there is one per step.
  auto session = std::make_shared<ReservingSession>();
  SessionWriterAtCloser w(session);
  const std::string chunk(1 << 20, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 200; i += 4) ASSERT_EQ(w.WriteAt(chunk.data(), chunk.size(), int64_t{i} << 20).value, chunk.size());
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(session->uncovered);
  EXPECT_FALSE(session->gap);
  EXPECT_GE(session->reservedEnd, int64_t{200} << 20);
  EXPECT_EQ(session->calls, static_cast<int>(session->reservedEnd / SessionWriterAtCloser::kReserveStep));
}

TEST(WriterMultipleCloser, ClosesTheEmbeddedWriterFirstThenTheOthersAndGivesTheFirstFailure) {
  auto order = std::make_shared<std::vector<std::string>>();
  auto inner = std::make_shared<FileImage>();
  inner->name = "inner";
  inner->order = order;
  auto other = std::make_shared<FileImage>();
  other->name = "other";
  other->order = order;
  other->close_err = kErrIO;
  auto embedded = std::make_shared<WriterAtToWriterAdapter>(inner);
  WriterMultipleCloser chain(embedded, {other});
  EXPECT_EQ(chain.Write("abc", 3).value, 3u);
  EXPECT_TRUE(Is(chain.Close(), kErrIO));
  EXPECT_EQ(*order, (std::vector<std::string>{"inner", "other"}));
  EXPECT_EQ(inner->bytes, "abc");
}

}  // namespace
}  // namespace xoq::xoqarc
