/*
 * Feeds RecordReader byte streams from a scripted source and checks the records, the errors and
 * the at_mark flag that come out. ScriptedSource decides how many bytes each read returns, so a
 * test can cut the stream inside a mark or a body. Fragment builds the stream and Body fills it
 * with patterned bytes. The small buffers and caps passed to some readers bring limits within
 * reach of short inputs.
 */
#include <gtest/gtest.h>

#include <deque>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/nfs/wire/rpc_framing.h"

namespace xoq::nfs {
namespace {

// A byte source that returns the stream in scripted pieces, each read
// giving at most the next piece (and at most the room offered).
class ScriptedSource {
 public:
  ScriptedSource(std::string stream, std::vector<std::size_t> pieces)
      : stream_(std::move(stream)), pieces_(pieces.begin(), pieces.end()) {}

  // Once the pieces are used up, a read gives all that fits the room. A piece larger than the room
  // is cut and its rest is not put back: piece 10 with room 4 gives 4 bytes, and the next read
  // takes the next piece.
  Result<std::size_t> Read(uint8_t* dst, std::size_t room) {
    if (pos_ == stream_.size()) return kErrEOF;
    std::size_t n = stream_.size() - pos_;
    if (!pieces_.empty()) {
      n = std::min(n, pieces_.front());
      pieces_.pop_front();
    }
    n = std::min(n, room);
    rooms_.push_back(room);
    std::memcpy(dst, stream_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // The function holds a pointer to this source, so the source must outlive the reader that uses
  // it.
  RecordReader::ReadFn Fn() {
    return [this](uint8_t* d, std::size_t r) { return Read(d, r); };
  }
  const std::vector<std::size_t>& rooms() const { return rooms_; }

 private:
  std::string stream_;
  std::deque<std::size_t> pieces_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> rooms_;
};

// Unlike FrameRecord, it can leave the last-fragment bit clear, which records of several fragments
// need.
std::string Fragment(std::string_view body, bool last) {
  std::string out(4, '\0');
  PutRecordMark(out.data(), static_cast<uint32_t>(body.size()), last);
  out.append(body);
  return out;
}

// The step of 7 makes neighbouring bytes differ and repeats only after 256 bytes, so lost or
// shifted bytes show up in a comparison.
std::string Body(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

TEST(RecordReader, TwoFragmentsMakeOneRecord) {
  ScriptedSource src(Fragment("hello ", false) + Fragment("world", true) + Fragment("x", true),
                     {});
  RecordReader reader(src.Fn());
  RecordReader::Outcome a = reader.Next();
  ASSERT_EQ(a.err, nullptr);
  EXPECT_EQ(a.record.ToString(), "hello world");
  RecordReader::Outcome b = reader.Next();
  ASSERT_EQ(b.err, nullptr);
  EXPECT_EQ(b.record.ToString(), "x");
  RecordReader::Outcome c = reader.Next();
  EXPECT_EQ(c.err, kErrEOF);
  // The stream ended exactly between records, which a caller can tell from an end inside a body by
  // this flag.
  EXPECT_TRUE(c.at_mark);
}

TEST(RecordReader, ZeroLengthRecordsAreSkipped) {
  // The first fragment is a whole empty record. The second is empty but not last, so it joins the
  // third into the record "a".
  ScriptedSource src(Fragment("", true) + Fragment("", false) + Fragment("a", true), {});
  RecordReader reader(src.Fn());
  RecordReader::Outcome a = reader.Next();
  ASSERT_EQ(a.err, nullptr);
  EXPECT_EQ(a.record.ToString(), "a");
}

// With a receive buffer of 64 bytes: a first record of 56 bytes leaves 4
// bytes of room, then the next mark arrives in two reads of 2 bytes, so
// 2 unconsumed bytes sit in a room of 2: they move to a new buffer.
TEST(RecordReader, MarkStraddlingTheBufferEndIsReassembled) {
  std::string first = Body(52, 'a');
  std::string second = Body(10, 'k');
  std::string stream = Fragment(first, true) + Fragment(second, true);
  // The pieces add up to the whole stream of 70 bytes: 4 + 52 for the first record, the second
  // mark in two halves, then its 10-byte body.
  ScriptedSource src(stream, {56, 2, 2, 10});
  RecordReader reader(src.Fn(), kMaxRecordSize, 64);
  RecordReader::Outcome a = reader.Next();
  ASSERT_EQ(a.err, nullptr);
  EXPECT_EQ(a.record.ToString(), first);
  RecordReader::Outcome b = reader.Next();
  ASSERT_EQ(b.err, nullptr);
  EXPECT_EQ(b.record.ToString(), second);
  // The first buffer comes with the first Next. The second is taken for the second body, since
  // after its mark only 4 of the 64 bytes are left, under the 1024 that Next asks for.
  EXPECT_EQ(reader.buffers_taken(), 2u);
  // The first record still reads back intact: buffers are never reused.
  EXPECT_EQ(a.record.ToString(), first);
}

TEST(RecordReader, LargeRecordSpansBuffersAsViews) {
  std::string body = Body(600000, 'q');
  ScriptedSource src(Fragment(body, true) + Fragment("tail", true), {});
  RecordReader reader(src.Fn());
  RecordReader::Outcome a = reader.Next();
  ASSERT_EQ(a.err, nullptr);
  // The default buffer has 525312 bytes. After the mark it holds 525308 of the body, and the other
  // 74692 go to a second buffer.
  EXPECT_GE(a.record.view_count(), 2u);
  EXPECT_EQ(a.record.size(), body.size());
  EXPECT_EQ(a.record.ToString(), body);
  RecordReader::Outcome b = reader.Next();
  ASSERT_EQ(b.err, nullptr);
  EXPECT_EQ(b.record.ToString(), "tail");
}

TEST(RecordReader, EveryReadSplitGivesTheSameRecords) {
  std::vector<std::string> bodies = {Body(1, 'a'), Body(3, 'b'), Body(100, 'c'), Body(4, 'd'),
                                     Body(1000, 'e')};
  std::string stream;
  // Halving the 1-byte body gives an empty first fragment, so that case is covered too.
  for (const auto& b : bodies) stream += Fragment(b.substr(0, b.size() / 2), false) +
                                         Fragment(b.substr(b.size() / 2), true);
  for (std::size_t piece : {1, 2, 3, 5, 7, 64, 4096}) {
    // The stream is 1108 body bytes plus ten marks, 1148 in all, so the 1100-byte buffer can't
    // hold it and has to be replaced on the way.
    for (std::size_t buf : {std::size_t{1100}, std::size_t{2048}, kReceiveBufferSize}) {
      // One piece per stream byte is enough even when each read gives a single byte.
      ScriptedSource src(stream, std::vector<std::size_t>(stream.size(), piece));
      RecordReader reader(src.Fn(), kMaxRecordSize, buf);
      for (const auto& b : bodies) {
        RecordReader::Outcome o = reader.Next();
        ASSERT_EQ(o.err, nullptr) << piece << "/" << buf;
        ASSERT_EQ(o.record.ToString(), b) << piece << "/" << buf;
      }
      EXPECT_EQ(reader.Next().err, kErrEOF);
    }
  }
}

TEST(RecordReader, FailuresSayWhereTheyHappened) {
  {
    // End of input inside a body.
    std::string stream = Fragment("abcdef", true).substr(0, 7);
    // The 7 bytes are the mark and 3 of the 6 body bytes it announces.
    ScriptedSource src(stream, {});
    RecordReader reader(src.Fn());
    RecordReader::Outcome o = reader.Next();
    EXPECT_EQ(o.err, kErrEOF);
    EXPECT_FALSE(o.at_mark);
  }
  {
    // A record larger than the cap is refused at its mark, before its body
    // is read.
    std::string stream = Fragment(Body(100, 'z'), false) + Fragment(Body(100, 'y'), true);
    ScriptedSource src(stream, {});
    // The first 100 bytes fit. The second mark asks for 100 more when only 50 are left, and the
    // message gives the sum, 200.
    RecordReader reader(src.Fn(), 150);
    RecordReader::Outcome o = reader.Next();
    ASSERT_NE(o.err, nullptr);
    EXPECT_TRUE(o.at_mark);
    EXPECT_EQ(ErrorText(o.err), "record of more than 200 bytes exceeds the limit of 150 bytes");
  }
  {
    // Tiny fragments: at most max_record / 1024 (here 16) per record.
    std::string stream;
    for (int i = 0; i < 16; ++i) stream += Fragment("a", false);
    stream += Fragment("b", true);
    ScriptedSource src(stream, {});
    // The limit is 16 * 1024 / 1024 = 16 fragments, so the mark of "b", the 17th, is refused.
    RecordReader reader(src.Fn(), 16 * 1024);
    RecordReader::Outcome o = reader.Next();
    ASSERT_NE(o.err, nullptr);
    EXPECT_EQ(ErrorText(o.err), "record of more than 16 fragments exceeds the limit");
    std::string ok_stream;
    // 15 fragments and the last one make exactly 16, which is still allowed.
    for (int i = 0; i < 15; ++i) ok_stream += Fragment("a", false);
    ok_stream += Fragment("b", true) + Fragment("c", true);
    ScriptedSource ok_src(ok_stream, {});
    RecordReader ok_reader(ok_src.Fn(), 16 * 1024);
    EXPECT_EQ(ok_reader.Next().record.ToString(), std::string(15, 'a') + "b");
    EXPECT_EQ(ok_reader.Next().record.ToString(), "c") << "the count starts again per record";
  }
  {
    // A mark claiming 2^31 - 1 bytes is refused at the default cap.
    std::string stream = "\xff\xff\xff\xff";
    ScriptedSource src(stream, {});
    RecordReader reader(src.Fn());
    RecordReader::Outcome o = reader.Next();
    ASSERT_NE(o.err, nullptr);
    // The stream ends right after the mark, so a reader that went on to the body would report the
    // end of input with at_mark false.
    EXPECT_TRUE(o.at_mark);
  }
}

}  // namespace
}  // namespace xoq::nfs
