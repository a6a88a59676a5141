/*
 * Drives the chunk copy with in-memory fakes: a Buffer, or a ScriptedReader behind the adapter,
 * supplies the bytes, and RecordingWriter counts the writes and can shorten or fail them. Call
 * counts matter as much as content, since a hole and a failed length check both show as no write.
 * The last test covers Buffer's own bounds and that its sections are views.
 */
#include "pkgs/xoqcore/fs/chunk_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq {
namespace {

// A destination that records its calls and takes at most max_per_call bytes.
class RecordingWriter : public WriterAt {
 public:
  // The 0xAA fill tells bytes never written from zeros that were.
  explicit RecordingWriter(std::size_t size, std::size_t max_per_call = SIZE_MAX)
      : data(size, '\xAA'), max_per_call_(max_per_call) {}
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t off) override {
    ++calls;
    if (fail) return {0, fail};
    std::size_t n = std::min(len, max_per_call_);
    data.replace(static_cast<std::size_t>(off), n, buf, n);
    return n;
  }
  std::string data;
  int calls = 0;
  Error fail;

 private:
  std::size_t max_per_call_;
};

class ScriptedReader : public ReaderAt {
 public:
  std::string content;
  Error err;
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t off) override {
    if (err) return {0, err};
    std::size_t o = static_cast<std::size_t>(off);
    // At or past the end the count is 0 with no error, unlike a FileIOSession, so a short source
    // reaches the length check in CopyFileChunk.
    std::size_t n = o >= content.size() ? 0 : std::min(len, content.size() - o);
    std::memcpy(buf, content.data() + o, n);
    return n;
  }
};

TEST(CopyFileChunk, HolesForAllZeroChunks) {
  Buffer zeros(4096);
  RecordingWriter w(8192);
  EXPECT_EQ(CopyFileChunk(zeros, 0, w, 0, 4096, true), nullptr);
  EXPECT_EQ(w.calls, 0);
  // The same chunk without holes is written.
  EXPECT_EQ(CopyFileChunk(zeros, 0, w, 0, 4096, false), nullptr);
  EXPECT_EQ(w.calls, 1);
  // One non-zero byte, anywhere (the last one here), means the whole chunk.
  Buffer one(4096);
  // Byte 4095 lies in the last of the 512 words AllZero reads, so the scan has to run to the end
  // to see it.
  one.GetData()[4095] = 1;
  RecordingWriter w2(8192);
  EXPECT_EQ(CopyFileChunk(one, 0, w2, 4096, 4096, true), nullptr);
  EXPECT_EQ(w2.calls, 1);
  EXPECT_EQ(w2.data.substr(4096, 4095), std::string(4095, '\0'));
  EXPECT_EQ(w2.data[8191], 1);
  // The chunk went to offset 4096, so the first half keeps its fill.
  EXPECT_EQ(w2.data.substr(0, 4096), std::string(4096, '\xAA'));
  // An empty chunk with holes writes nothing.
  EXPECT_EQ(CopyFileChunk(one, 0, w2, 0, 0, true), nullptr);
  EXPECT_EQ(w2.calls, 1);
}

TEST(CopyFileChunk, ShortWritesAreContinuedThreeTimesAtMost) {
  Buffer src(std::vector<char>{'a', 'b', 'c', 'd'});
  RecordingWriter w3(10, 1);
  // At one byte per call, a, b and c land at 5, 6 and 7, which uses up the three writes exactly.
  EXPECT_EQ(CopyFileChunk(src, 0, w3, 5, 3, false), nullptr);
  EXPECT_EQ(w3.calls, 3);
  EXPECT_EQ(w3.data.substr(5, 3), "abc");
  RecordingWriter w4(10, 1);
  // The fourth byte is still unwritten after three calls; the first three stay in the destination.
  EXPECT_EQ(ErrorText(CopyFileChunk(src, 0, w4, 0, 4, false)), "reached the limit of retry count");
  EXPECT_EQ(w4.calls, 3);
}

TEST(CopyFileChunk, WriteErrorIsReturnedUnchanged) {
  Buffer src(std::vector<char>{'x'});
  RecordingWriter w(4);
  w.fail = NewPathError("write", "/d", ENOSPC);
  // The writer's own error value has to come back, with no context added.
  EXPECT_EQ(CopyFileChunk(src, 0, w, 0, 1, false), w.fail);
}

TEST(CopyFileChunk, RefusedReadAndShrunkSource) {
  ScriptedReader r;
  r.err = NewPathError("read", "/src", EACCES);
  ReaderAtToGetterSectionAtAdapter src(r);
  RecordingWriter w(16);
  EXPECT_EQ(CopyFileChunk(src, 0, w, 0, 8, false), kErrCannotOpenPermissionDenied);

  // The source has 5 bytes where the caller expects 8: a failure, and
  // nothing written (neither a short chunk nor a hole).
  r.err = nullptr;
  r.content = "12345";
  Error err = CopyFileChunk(src, 0, w, 0, 8, false);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(w.calls, 0);
  r.content = std::string(5, '\0');
  // Five zeros with holes allowed must still fail on length; the call count alone would look like
  // a hole.
  EXPECT_NE(CopyFileChunk(src, 0, w, 0, 8, true), nullptr);
  EXPECT_EQ(w.calls, 0);
  // A full section copies.
  r.content = "12345678";
  EXPECT_EQ(CopyFileChunk(src, 0, w, 2, 8, false), nullptr);
  EXPECT_EQ(w.data.substr(2, 8), "12345678");
}

TEST(Buffer, WriteAtBoundsAndSections) {
  Buffer b(16);
  char ten[10] = {};
  // 8 + 10 = 18 exceeds 16, so the write is refused whole rather than cut to the 8 bytes that fit.
  Result<std::size_t> r = b.WriteAt(ten, 10, 8);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(ErrorText(r.err), "Error at buffer.WriteAt: cannot copy bytes with len 10, offset 8 into data len 16");
  EXPECT_NE(b.WriteAt(ten, 1, -1).err, nullptr);
  // 11 + 5 = 16 ends exactly at the buffer's end and is accepted.
  r = b.WriteAt("hello", 5, 11);
  EXPECT_EQ(r.value, 5u);
  EXPECT_EQ(r.err, nullptr);
  Result<Section> s = b.GetSectionAt(11, 5);
  EXPECT_EQ(s.value.data, "hello");
  EXPECT_EQ(s.value.data.data(), b.GetData().data() + 11);  // a view, not a copy
  EXPECT_EQ(b.Length(), 16u);
}

}  // namespace
}  // namespace xoq
