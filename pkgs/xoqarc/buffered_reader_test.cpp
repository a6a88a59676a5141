#include "pkgs/xoqarc/buffered_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "pkgs/xoqarc/contents_processor.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/error_matchers.h"

namespace xoq::xoqarc {
namespace {

// A file's session in memory: reads of at most max_read bytes, an optional
// failure at an offset, a pause per read, and counters of the reads in
// flight.
class FakeSession final : public FileIOSession {
 public:
  explicit FakeSession(std::string data) : data_(std::move(data)) {}
  std::size_t max_read = SIZE_MAX;
  int64_t fail_at = -1;
  int pause_us = 0;
  std::atomic<int> in_flight{0}, peak{0}, reads{0};
  std::atomic<bool> closed{false}, read_after_close{false};

  Error Close() override {
    closed = true;
    return nullptr;
  }
  Result<std::size_t> Read(char*, std::size_t) override { return {0, kErrNotAllowed}; }
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) override {
    if (closed) read_after_close = true;
    int now = ++in_flight;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    ++reads;
    if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    Result<std::size_t> r;
    if (fail_at >= 0 && offset + static_cast<int64_t>(len) > fail_at) {
      std::size_t n = offset < fail_at ? static_cast<std::size_t>(fail_at - offset) : 0;
      std::memcpy(buf, data_.data() + offset, n);
      r = Result<std::size_t>(n, NewErrnoError(EIO));
    } else if (static_cast<std::size_t>(offset) >= data_.size()) {
      r = Result<std::size_t>(0, kErrEOF);
    } else {
      std::size_t n = std::min({len, max_read, data_.size() - static_cast<std::size_t>(offset)});
      std::memcpy(buf, data_.data() + offset, n);
      r = Result<std::size_t>(n);
    }
    if (closed) read_after_close = true;
    --in_flight;
    return r;
  }
  Result<int64_t> SeekForward(int64_t) override { return {0, kErrNotAllowed}; }
  Result<std::size_t> WriteAt(const char*, std::size_t, int64_t) override { return {0, kErrNotAllowed}; }

 private:
  std::string data_;
};

std::string Data(std::size_t n) {
  std::mt19937 rng(3);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string ReadAll(ReaderForwardSeeker& r, std::size_t piece, Error* end) {
  std::string out;
  std::vector<char> buf(piece);
  for (;;) {
    Result<std::size_t> got = r.Read(buf.data(), buf.size());
    out.append(buf.data(), got.value);
    if (got.err) {
      *end = got.err;
      return out;
    }
  }
}

// Every byte once, in order, whatever the chunk size, the read size, and
// however little a session read delivers at a time.
TEST(BufferedReaderTest, DeliversTheFileInOrder) {
  const std::string data = Data(100000);
  for (std::size_t chunk : {1024, 4096, 100000, 300000}) {
    for (std::size_t max_read : {std::size_t{700}, SIZE_MAX}) {
      SCOPED_TRACE(::testing::Message() << chunk << " " << max_read);
      auto s = std::make_shared<FakeSession>(data);
      s->max_read = max_read;
      auto r = NewBufferedReader(s, data.size(), chunk, 8);
      Error end;
      EXPECT_EQ(ReadAll(*r, 999, &end), data);
      EXPECT_TRUE(Is(end, kErrEOF)) << ErrorText(end);
      // The end is for good.
      char c;
      EXPECT_TRUE(Is(r->Read(&c, 1).err, kErrEOF));
      XOQ_EXPECT_OK(r->Close());
      EXPECT_TRUE(s->closed.load());
    }
  }
}

TEST(BufferedReaderTest, AnEmptyFileEndsAtTheFirstRead) {
  auto s = std::make_shared<FakeSession>("");
  auto r = NewBufferedReader(s, 0, 1024, 4);
  char c;
  Result<std::size_t> got = r->Read(&c, 1);
  EXPECT_EQ(got.value, 0u);
  EXPECT_TRUE(Is(got.err, kErrEOF));
  EXPECT_EQ(s->reads.load(), 0);
}

// Reads overlap up to the depth, never far beyond it.
TEST(BufferedReaderTest, ReadsAheadUpToTheDepth) {
  const std::string data = Data(64 * 1024);
  auto s = std::make_shared<FakeSession>(data);
  s->pause_us = 20000;
  auto r = NewBufferedReader(s, data.size(), 1024, 16);
  Error end;
  EXPECT_EQ(ReadAll(*r, 4096, &end), data);
  EXPECT_GT(s->peak.load(), 1);
  EXPECT_LE(s->peak.load(), 18);
  r->Close();
}

// A chunk's failure comes after the bytes it delivered, then the end.
TEST(BufferedReaderTest, AFailedReadIsDeliveredAfterItsBytes) {
  const std::string data = Data(10000);
  auto s = std::make_shared<FakeSession>(data);
  s->fail_at = 5000;
  auto r = NewBufferedReader(s, data.size(), 2048, 4);
  Error end;
  std::string got = ReadAll(*r, 100, &end);
  EXPECT_EQ(got, data.substr(0, 5000));
  EXPECT_EQ(DeepErrno(end), EIO) << ErrorText(end);
  r->Close();
}

// A file that became shorter than its size at opening ends early.
TEST(BufferedReaderTest, AFileThatShrankEndsEarly) {
  const std::string data = Data(3000);
  auto s = std::make_shared<FakeSession>(data);
  auto r = NewBufferedReader(s, 10000, 1024, 4);
  Error end;
  EXPECT_EQ(ReadAll(*r, 512, &end), data);
  EXPECT_TRUE(Is(end, kErrEOF));
  r->Close();
}

TEST(BufferedReaderTest, SkipsAcrossChunks) {
  const std::string data = Data(10000);
  auto s = std::make_shared<FakeSession>(data);
  auto r = NewBufferedReader(s, data.size(), 1000, 3);
  EXPECT_EQ(r->SeekForward(0).value, 0);
  char buf[10];
  ASSERT_EQ(r->Read(buf, 10).value, 10u);
  Result<int64_t> at = r->SeekForward(4321);
  XOQ_ASSERT_OK(at.err);
  EXPECT_EQ(at.value, 4331);
  ASSERT_EQ(r->Read(buf, 10).value, 10u);
  EXPECT_EQ(std::string(buf, 10), data.substr(4331, 10));
  // A skip past the end stops there, with the end of input.
  at = r->SeekForward(100000);
  EXPECT_EQ(at.value, 10000);
  EXPECT_TRUE(Is(at.err, kErrEOF));
  r->Close();
}

// Close while reads are in flight and the producer is blocked on a full
// queue: it waits for every scheduled read before closing the session.
TEST(BufferedReaderTest, CloseWaitsForEveryScheduledRead) {
  for (int round = 0; round < 20; ++round) {
    const std::string data = Data(256 * 1024);
    auto s = std::make_shared<FakeSession>(data);
    s->pause_us = 500;
    auto r = NewBufferedReader(s, data.size(), 1024, 8);
    char c;
    r->Read(&c, 1);
    XOQ_ASSERT_OK(r->Close());
    EXPECT_FALSE(s->read_after_close.load());
    EXPECT_EQ(s->in_flight.load(), 0);
  }
}

// The reads run on the reader's own threads: with the pool held to one
// thread, and that thread waiting for the data, the file is still read.
TEST(BufferedReaderTest, ReadsDoNotNeedThePool) {
  const int saved = GetMaxThreads();
  SetMaxThreads(1);
  const std::string data = Data(50000);
  auto s = std::make_shared<FakeSession>(data);
  auto r = NewBufferedReader(s, data.size(), 1024, 8);
  std::string got;
  WaitGroup done;
  done.Add(1);
  Spawn([&] {
    Error end;
    got = ReadAll(*r, 512, &end);
    r->Close();
    done.Done();
  });
  done.Wait();
  SetMaxThreads(saved);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace xoq::xoqarc
