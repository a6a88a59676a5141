/*
 * Runs the buffered reader over an in-memory source that counts its calls, which shows when the
 * buffer answers alone. Positions and bytes are checked together, since the source runs ahead of
 * the caller.
 */
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

#include <gtest/gtest.h>

#include <string>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {
namespace {

// Reports the end only on a read that starts there, never together with the last bytes.
class StringSource : public ReaderForwardSeeker {
 public:
  explicit StringSource(std::string s) : data_(std::move(s)) {}
  Error Close() override {
    closed = true;
    return nullptr;
  }
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    ++reads;
    if (pos_ >= data_.size()) return {0, kErrEOF};
    std::size_t n = std::min(len, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Result<int64_t> SeekForward(int64_t count) override {
    ++seeks;
    pos_ += static_cast<std::size_t>(count);
    return static_cast<int64_t>(pos_);
  }
  int reads = 0, seeks = 0;
  bool closed = false;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

TEST(BufferedReaderForwardSeeker, SeekWithinAndBeyondTheBuffer) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  auto src = std::make_shared<StringSource>(data);
  auto r = NewBufferedReaderForwardSeeker(src, 16);
  char buf[4];
  ASSERT_EQ(r->Read(buf, 4).value, 4u);
  EXPECT_EQ(std::string(buf, 4), "ABCD");
  EXPECT_EQ(src->reads, 1);  // 16 bytes buffered, 12 left

  // Within the buffer: no read of the source, only its position is asked.
  Result<int64_t> pos = r->SeekForward(10);
  // The source stands at 16 with 2 bytes still buffered, so the position is 16 - 2 = 14, and 'A' +
  // 14 is 'O'.
  EXPECT_EQ(pos.value, 14);
  EXPECT_EQ(src->reads, 1);
  ASSERT_EQ(r->Read(buf, 2).value, 2u);
  EXPECT_EQ(std::string(buf, 2), "OP");

  // Beyond it: the source skips the rest, and the buffer is dropped.
  pos = r->SeekForward(20);
  // Reading "OP" emptied the buffer, so all 20 bytes are skipped in the source: 16 + 20 = 36.
  EXPECT_EQ(pos.value, 36);
  ASSERT_EQ(r->Read(buf, 1).value, 1u);
  EXPECT_EQ(buf[0], data[36]);

  EXPECT_EQ(r->Close(), nullptr);
  EXPECT_TRUE(src->closed);
}

TEST(BufferedReaderForwardSeeker, EndOfData) {
  auto r = NewBufferedReaderForwardSeeker(std::make_shared<StringSource>("xy"), 16);
  char buf[8];
  // A short read is a success; the end shows up only on the next call, which asks the source
  // again.
  EXPECT_EQ(r->Read(buf, 8).value, 2u);
  Result<std::size_t> end = r->Read(buf, 8);
  EXPECT_EQ(end.value, 0u);
  EXPECT_EQ(end.err, kErrEOF);
}

}  // namespace
}  // namespace xoq
