/*
 * Tests skipping on plain streams through the adapter, alone and under skipBytes and readFull, and
 * the rounding of sizes to 512-byte blocks. Small fake streams stand in for the input: they
 * deliver a set number of bytes, then a chosen error, or nothing at all. The position a skip
 * reports is checked along with its error, since callers work out from it how far a cut-off skip
 * got.
 */
#include "pkgs/xoqarc/stream_adapter.h"

#include <gtest/gtest.h>

#include <vector>

#include "pkgs/xoqarc/contents_processor.h"
#include "pkgs/xoqarc/reader_errors.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/error_matchers.h"

namespace xoq::xoqarc {
namespace {

// A stream that records the size of every read asked of it.
class Recording final : public ReadCloser {
 public:
  explicit Recording(std::size_t size, Error end = kErrEOF) : left_(size), end_(std::move(end)) {}
  Result<std::size_t> Read(char*, std::size_t len) override {
    // Noted before the end check, so a read that meets the end is recorded as well. The buffer is
    // never filled, as these tests look only at counts.
    asked.push_back(len);
    if (left_ == 0) return {0, end_};
    std::size_t n = std::min(len, left_);
    left_ -= n;
    return n;
  }
  Error Close() override {
    closed = true;
    return nullptr;
  }
  std::vector<std::size_t> asked;
  bool closed = false;

 private:
  std::size_t left_;
  Error end_;
};

TEST(StreamAdapterTest, SkipsInPiecesOfTheScratchArea) {
  auto src = std::make_shared<Recording>(1000000);
  readerCloserToReaderForwardSeekerAdapter a(src);
  EXPECT_EQ(a.SeekForward(0).value, 0);
  // A skip of 0 must not touch the stream, which could block on real input.
  EXPECT_TRUE(src->asked.empty());
  Result<int64_t> at = a.SeekForward(300000);
  XOQ_ASSERT_OK(at.err);
  EXPECT_EQ(at.value, 300000);
  // Two full pieces make 262144 bytes, and the last read asks only for the 37856 left, so nothing
  // beyond the skip is consumed.
  EXPECT_EQ(src->asked, (std::vector<std::size_t>{131072, 131072, 37856}));
  char buf[10];
  EXPECT_EQ(a.Read(buf, 10).value, 10u);
  // A skip of 0 reports the current position: 300000 skipped plus 10 read.
  EXPECT_EQ(a.SeekForward(0).value, 300010);
  XOQ_EXPECT_OK(a.Close());
  EXPECT_TRUE(src->closed);
}

TEST(StreamAdapterTest, ASkipPastTheEndKeepsThePositionReached) {
  auto src = std::make_shared<Recording>(1000);
  readerCloserToReaderForwardSeekerAdapter a(src);
  Result<int64_t> at = a.SeekForward(5000);
  EXPECT_EQ(at.value, 1000);
  EXPECT_TRUE(Is(at.err, ErrUnexpectedEOF));
  // A failure other than the end is returned as it is.
  auto failing = std::make_shared<Recording>(10, NewErrnoError(EIO));
  readerCloserToReaderForwardSeekerAdapter b(failing);
  at = b.SeekForward(100);
  EXPECT_EQ(at.value, 10);
  // The 10 bytes before the failure still count, and the errno survives in the returned error.
  EXPECT_EQ(DeepErrno(at.err), EIO);
}

// A stream that gives nothing and no error is at its end for a skip.
TEST(StreamAdapterTest, AnEmptyReadWithoutErrorEndsASkip) {
  class Stuck final : public ReadCloser {
   public:
    Result<std::size_t> Read(char*, std::size_t) override { return std::size_t{0}; }
    Error Close() override { return nullptr; }
  };
  readerCloserToReaderForwardSeekerAdapter a(std::make_shared<Stuck>());
  EXPECT_TRUE(Is(a.SeekForward(10).err, ErrUnexpectedEOF));
  // And for a block read.
  char block[512];
  // With no byte of the block read, readFull reports a plain end, not a cut-off block.
  EXPECT_TRUE(Is(readFull(a, block, 512).err, kErrEOF));
}

TEST(SkipBytesTest, CountsWhatWasSkipped) {
  auto src = std::make_shared<Recording>(2000);
  readerCloserToReaderForwardSeekerAdapter a(src);
  Result<uint64_t> r = skipBytes(a, 1536);
  XOQ_ASSERT_OK(r.err);
  EXPECT_EQ(r.value, 1536u);
  r = skipBytes(a, 512);
  // Only 2000 - 1536 = 464 bytes were left.
  EXPECT_EQ(r.value, 464u);
  EXPECT_TRUE(Is(r.err, ErrUnexpectedEOF));
  // A count no seek can take is cut short too, not wrapped around.
  auto big = std::make_shared<Recording>(100);
  readerCloserToReaderForwardSeekerAdapter b(big);
  // This count is 2^64 - 512, which as a signed 64-bit number would be -512, and SeekForward does
  // nothing for a negative count.
  r = skipBytes(b, UINT64_MAX - 511);
  EXPECT_EQ(r.value, 100u);
  EXPECT_TRUE(Is(r.err, ErrUnexpectedEOF));
}

TEST(RoundUpToBlockTest, Rounds) {
  EXPECT_EQ(RoundUpToBlock(0), 0u);
  EXPECT_EQ(RoundUpToBlock(1), 512u);
  EXPECT_EQ(RoundUpToBlock(512), 512u);
  EXPECT_EQ(RoundUpToBlock(513), 1024u);
  // Rounding this up would overflow to 0, so the result stays at the largest multiple of 512 that
  // fits.
  EXPECT_EQ(RoundUpToBlock(UINT64_MAX), UINT64_MAX - 511);
}

}  // namespace
}  // namespace xoq::xoqarc
