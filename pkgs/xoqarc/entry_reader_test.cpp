#include "pkgs/xoqarc/entry_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pkgs/xoqarc/archive_for_test.h"
#include "pkgs/xoqarc/reader_errors.h"
#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqarc {
namespace {

using tartest::Block;
using tartest::BlockSpec;
using tartest::EndOfArchive;
using tartest::Extended;
using tartest::File;
using tartest::Member;
using tartest::Octal;
using tartest::Record;
using tartest::WalkBytes;
using tartest::ReadOptions;
using tartest::WalkOutcome;
using xoq::testsupport::OutputCapture;

std::vector<std::string> Names(const WalkOutcome& w) {
  std::vector<std::string> names;
  for (const auto& s : w.entries) names.push_back(s.name);
  return names;
}

std::string Damaged(const std::string& name) {
  std::string b = File(name, "").substr(0, 512);
  b[148] = '1';  // a checksum that no longer adds up
  return b;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Case {
  const char* what;
  std::string archive;
  std::vector<std::string> names;
  // Identity of the final error (null: none).
  Error err;
  int skip_lines = 0;
};

// The failure rules of a whole archive, over a file-like stream and over a
// pipe that gives 100 bytes per read, listing and extracting.
TEST(EntryReaderTest, EndsAndResynchronisesAsTheRulesSay) {
  const std::string a = File("a", "alpha"), b = File("b", "bravo"), c = File("c", "");
  const std::vector<Case> cases = {
      {"empty input", "", {}, ErrNotTarArchive},
      {"shorter than a block", std::string(100, 'x'), {}, ErrNotTarArchive},
      {"one zero block", std::string(512, '\0'), {}, nullptr},
      {"two zero blocks", EndOfArchive(), {}, nullptr},
      {"end marker and record padding", EndOfArchive() + std::string(8192, '\0'), {}, nullptr},
      {"a member and the end", a + EndOfArchive(), {"a"}, nullptr},
      {"no end marker after the padding", a + b, {"a", "b"}, nullptr},
      {"first block damaged", Damaged("x") + b + EndOfArchive(), {"b"}, ErrNotTarArchive, 1},
      {"three damaged in a row", Damaged("x") + Damaged("y") + Damaged("z") + b + EndOfArchive(), {"b"},
       ErrNotTarArchive, 1},
      {"damaged after good, twice", a + Damaged("x") + b + Damaged("y") + Damaged("z") + c + EndOfArchive(),
       {"a", "b", "c"}, ErrNotTarArchive, 2},
      {"only damaged blocks", Damaged("x") + Damaged("y"), {}, ErrNotTarArchive, 1},
      {"a zero block then a header", a + std::string(512, '\0') + b + EndOfArchive(), {"a"}, ErrUnexpectedZeroBlock},
      {"a zero block then a partial non-zero block", a + std::string(512, '\0') + std::string(10, 'q'), {"a"},
       ErrUnexpectedZeroBlock},
      {"a zero block and a partial zero block", a + std::string(700, '\0'), {"a"}, nullptr},
      {"a partial block after good members", a + std::string(100, 'x'), {"a"}, ErrUnexpectedEOF},
      {"a member cut inside its data", a + File("d", std::string(2000, 'd')).substr(0, 1024), {"a", "d"},
       ErrUnexpectedEOF},
      {"a header whose data is missing", a + File("d", std::string(100, 'd')).substr(0, 512), {"a", "d"},
       ErrUnexpectedEOF},
      {"a header at the start whose data is missing", File("d", "data").substr(0, 512), {"d"}, ErrUnexpectedEOF},
  };
  for (std::size_t piece : {SIZE_MAX, std::size_t{100}}) {
    for (bool read_data : {true, false}) {
      for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.what << " piece " << piece << " read_data " << read_data);
        OutputCapture cap(OutputCapture::kStderrOnly);
        ReadOptions o;
        o.read_data = read_data;
        WalkOutcome w = WalkBytes(k.archive, o, piece);
        cap.Stop();
        EXPECT_EQ(Names(w), k.names);
        if (k.err) {
          EXPECT_TRUE(Is(w.err, k.err)) << ErrorText(w.err);
        } else {
          XOQ_EXPECT_OK(w.err);
        }
        EXPECT_EQ(Count(cap.Err(), "xoqarc: Skipping to next header\n"), k.skip_lines) << cap.Err();
      }
    }
  }
}

// The not-a-tar-archive status is 2; the walk's error carries it.
TEST(EntryReaderTest, NotATarArchiveCarriesStatusTwo) {
  OutputCapture cap(OutputCapture::kStderrOnly);
  WalkOutcome w = WalkBytes("");
  ASSERT_TRUE(Is(w.err, ErrNotTarArchive));
  const auto* rv = As<ReturnValueError>(w.err);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->GetReturnValue(), 2);
}

// Links, devices, directories and fifos carry no data whatever their size
// says; the next block is read as a header.
TEST(EntryReaderTest, NonRegularTypesConsumeNoData) {
  for (char type : {'1', '2', '3', '4', '5', '6'}) {
    SCOPED_TRACE(type);
    BlockSpec s;
    s.name = "odd";
    s.type = type;
    s.size = Octal(4096);
    s.linkname = "a";
    WalkOutcome w = WalkBytes(Block(s) + File("next", "n") + EndOfArchive());
    XOQ_EXPECT_OK(w.err);
    EXPECT_EQ(Names(w), (std::vector<std::string>{"odd", "next"}));
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[1].data, "n");
  }
}

// Data of a type the reader does not handle is skipped by its size: a GNU
// dump directory whose data happens to be a tar must not yield members.
TEST(EntryReaderTest, UnknownTypesHaveTheirDataSkipped) {
  const std::string inner = File("inner", "from inside the data") + EndOfArchive();
  for (char type : {'D', 'S', 'V', 'M', 'N', 'A', 'X', 'Z'}) {
    for (bool read_data : {true, false}) {
      SCOPED_TRACE(::testing::Message() << type << " " << read_data);
      BlockSpec s;
      s.name = "dumped";
      s.type = type;
      ReadOptions o;
      o.read_data = read_data;
      WalkOutcome w = WalkBytes(Member(s, inner) + File("after", "x") + EndOfArchive(), o);
      XOQ_EXPECT_OK(w.err);
      EXPECT_EQ(Names(w), (std::vector<std::string>{"dumped", "after"}));
    }
  }
}

// Offsets: a member of one byte takes a header and one data block.
TEST(EntryReaderTest, OffsetsCountHeadersDataAndPadding) {
  const std::string first = File("first", std::string(600, 'f'));  // 512 + 1024
  WalkOutcome w = WalkBytes(first + File("one", "1"));
  XOQ_ASSERT_OK(w.err);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.entries[0].data_offset, 512u);
  EXPECT_EQ(w.entries[1].data_offset, first.size() + 512);
  EXPECT_EQ(w.offset, first.size() + 1024);
  // Extended headers count before the member's data offset.
  w = WalkBytes(Extended('x', Record("path", "long")) + File("x", "1"));
  XOQ_ASSERT_OK(w.err);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "long");
  EXPECT_EQ(w.entries[0].data_offset, 512u * 3);
}

// Data comes whole at every size around the chunk and block boundaries,
// from a stream that gives any number of bytes per read.
TEST(EntryReaderTest, DeliversDataAcrossChunkAndBlockBoundaries) {
  std::mt19937 rng(7);
  std::string archive;
  std::vector<std::string> datas;
  for (std::size_t size : {0, 1, 511, 512, 513, 1023, 1024, 1025, 3000, 4096}) {
    std::string d(size, '\0');
    for (char& ch : d) ch = static_cast<char>(rng());
    datas.push_back(d);
    archive += File("f" + std::to_string(size), d);
  }
  archive += EndOfArchive();
  for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}, std::size_t{512}}) {
    ReadOptions o;
    o.data_chan_size = 1;
    o.chunk_capacity = 2;
    WalkOutcome w = WalkBytes(archive, o, piece);
    XOQ_ASSERT_OK(w.err);
    ASSERT_EQ(w.entries.size(), datas.size());
    for (std::size_t i = 0; i < datas.size(); ++i) EXPECT_EQ(w.entries[i].data, datas[i]) << i;
  }
}

// PAX records: a global record applies to every later member without its
// own; an entry's record to the next member only; two 'x' headers merge,
// the later record winning; GNU long names and links.
TEST(EntryReaderTest, LaysExtendedRecordsOverTheBlocks) {
  const std::string archive = Extended('g', Record("uid", "77")) + File("a", "") +
                              Extended('x', Record("uid", "5") + Record("path", "first")) +
                              Extended('x', Record("path", "second")) + File("b", "") + File("c", "") +
                              Extended('L', std::string("gnu/long/name") + '\0', "././@LongLink") +
                              Extended('K', std::string("gnu/long/target") + '\0', "././@LongLink") +
                              Member([] {
                                BlockSpec s;
                                s.name = "short";
                                s.type = '2';
                                s.linkname = "t";
                                return s;
                              }()) +
                              EndOfArchive();
  WalkOutcome w = WalkBytes(archive);
  XOQ_ASSERT_OK(w.err);
  ASSERT_EQ(w.entries.size(), 4u);
  EXPECT_EQ(w.entries[0].name, "a");
  EXPECT_EQ(w.entries[0].uid, 77u);
  EXPECT_EQ(w.entries[1].name, "second");
  EXPECT_EQ(w.entries[1].uid, 5u);
  EXPECT_EQ(w.entries[2].name, "c");
  EXPECT_EQ(w.entries[2].uid, 77u);
  EXPECT_EQ(w.entries[3].name, "gnu/long/name");
  EXPECT_EQ(w.entries[3].linkname, "gnu/long/target");
}

// A bad payload, an oversized extended header and an overflowing size end
// the walk with their errors; nothing after them is taken for a member.
TEST(EntryReaderTest, HostileExtendedHeadersEndTheWalk) {
  const std::string good = File("good", "g");
  struct Hostile {
    const char* what;
    std::string archive;
    std::string err_text;
  };
  BlockSpec huge;
  huge.name = "huge";
  huge.type = 'x';
  huge.size = Octal(uint64_t{8} << 30);
  BlockSpec just_over = huge;
  just_over.size = Octal((uint64_t{8} << 20) + 1);
  const std::vector<Hostile> cases = {
      {"an 8 GiB 'x' header", good + Block(huge) + File("inside", "i") + EndOfArchive(),
       "huge: extended header too large"},
      {"just over 8 MiB", good + Block(just_over) + File("inside", "i"), "huge: extended header too large"},
      {"a record without '='", good + Extended('x', "8 nokey\n") + good, "'nokey' is not a pax record"},
      {"a length that is no number", good + Extended('x', "x path=a\n") + good,
       "'x path=a\n' cannot parse length"},
      {"a size of 2^64-1", good + Extended('x', Record("size", "18446744073709551615")) + good, ""},
      {"a uid of 2^32", good + Extended('x', Record("uid", "4294967296")) + good, ""},
  };
  for (const Hostile& k : cases) {
    SCOPED_TRACE(k.what);
    WalkOutcome w = WalkBytes(k.archive);
    ASSERT_NE(w.err, nullptr);
    if (!k.err_text.empty()) {
      EXPECT_EQ(ErrorText(w.err), k.err_text);
    }
    EXPECT_EQ(Names(w), std::vector<std::string>{"good"});
  }
}

// The 8 MiB bound is a bound: a payload of exactly 8 MiB is read.
TEST(EntryReaderTest, ReadsAnExtendedHeaderOfEightMebibytes) {
  // 7 digits, a space, "comment=", the value and a newline.
  const std::string payload = Record("comment", std::string((8u << 20) - 17, 'c'));
  ASSERT_EQ(payload.size(), 8u << 20);
  WalkOutcome w = WalkBytes(Extended('x', payload) + File("after", "a") + EndOfArchive());
  XOQ_EXPECT_OK(w.err);
  EXPECT_EQ(Names(w), std::vector<std::string>{"after"});
}

// Members with and without extended records read alike: the block is
// decoded where it is used, the records laid over it where there are some.
TEST(EntryReaderTest, BlocksWithAndWithoutRecordsReadAlike) {
  BlockSpec s;
  s.name = "name";
  s.uid = "0001750";
  s.gid = "0000144";
  s.uname = "user";
  s.gname = "grp";
  s.mode = "0004755";
  s.mtime = Octal(1700000000);
  s.prefix = "pre/fix";
  const std::string plain = Member(s, "data");
  const std::string recorded = Extended('x', Record("uname", "user")) + plain;
  ReadOptions o;
  WalkOutcome a = WalkBytes(plain + EndOfArchive(), o);
  WalkOutcome b = WalkBytes(recorded + EndOfArchive(), o);
  XOQ_ASSERT_OK(a.err);
  XOQ_ASSERT_OK(b.err);
  ASSERT_EQ(a.entries.size(), 1u);
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].name, "pre/fix/name");
  EXPECT_EQ(b.entries[0].name, a.entries[0].name);
  EXPECT_EQ(a.entries[0].uid, 1000u);
  EXPECT_EQ(b.entries[0].uid, 1000u);
  EXPECT_EQ(a.entries[0].data, "data");
  EXPECT_EQ(b.entries[0].data, "data");
}

// Old archives mark a directory by a trailing "/" on a regular member.
TEST(EntryReaderTest, ARegularMemberEndingInASlashIsADirectory) {
  for (char type : {'0', '\0', '7'}) {
    BlockSpec s;
    s.name = "olddir/";
    s.type = type;
    ReadOptions o;
    WalkOutcome w = WalkBytes(Block(s) + File("olddir/f", "x") + EndOfArchive(), o);
    XOQ_ASSERT_OK(w.err);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[0].type, '5');
    EXPECT_EQ(w.entries[1].data, "x");
  }
}

// Processing entries in walk batches changes nothing of what is seen.
TEST(EntryReaderTest, WalkBatchesSeeTheSameMembers) {
  std::string archive;
  for (int i = 0; i < 500; ++i) archive += File("m" + std::to_string(i), std::string(i % 7 * 300, 'x'));
  archive += EndOfArchive();
  ReadOptions o;
  o.walk_batch = 1;
  WalkOutcome one = WalkBytes(archive, o);
  o.walk_batch = 64;
  o.slots = 200;
  WalkOutcome many = WalkBytes(archive, o);
  XOQ_ASSERT_OK(one.err);
  XOQ_ASSERT_OK(many.err);
  ASSERT_EQ(one.entries.size(), 500u);
  ASSERT_EQ(many.entries.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(one.entries[i].name, many.entries[i].name);
    EXPECT_EQ(one.entries[i].data, many.entries[i].data);
  }
}

// Small members whose chunks are free reach the operation as one group,
// not one hand-over each (each would cost both sides a wake-up); a member
// larger than a chunk is still handed over before its data streams in.
TEST(EntryReaderTest, SmallMembersWithFreeChunksAreHandedOverTogether) {
  std::string archive;
  for (int i = 0; i < 5; ++i) archive += File("s" + std::to_string(i), std::string(100, 'a'));
  archive += File("big", std::string(3000, 'b')) + File("after", "x") + EndOfArchive();
  tartest::StringSeeker stream(archive, SIZE_MAX);
  ChunkPool chunks(1024, 64);
  EntryPool entries(16);
  readingFileContentsProcessor reading(1024, &chunks);
  EntryReaderOptions ro;
  ro.chunkSize = 1024;
  ro.loadedEntries = 10000;  // room for every group: the reader runs alone
  entryReaderImpl reader(&stream, &reading, &chunks, &entries, ro);
  XOQ_ASSERT_OK(reader.ReadFile());
  std::vector<std::size_t> groups;
  for (EntryBatch b = reader.NextEntries(); !b.empty(); b = reader.NextEntries()) {
    groups.push_back(b.size());
    for (Entry* e : b) e->Release();
  }
  EXPECT_EQ(groups, (std::vector<std::size_t>{6, 1}));
}

// A NUL inside a path record ends the name there.
TEST(EntryReaderTest, APathRecordEndsAtANul) {
  WalkOutcome w = WalkBytes(Extended('x', Record("path", std::string("safe\0../../evil", 15))) + File("b", "") +
                            EndOfArchive());
  XOQ_ASSERT_OK(w.err);
  EXPECT_EQ(Names(w), std::vector<std::string>{"safe"});
}

// A read failure of the stream ends the walk with it; a permission failure
// reads as "Cannot open: Permission denied".
TEST(EntryReaderTest, StreamFailuresEndTheWalk) {
  const std::string archive = File("a", std::string(3000, 'a')) + File("b", "b") + EndOfArchive();
  for (bool read_data : {true, false}) {
    for (std::size_t at : {std::size_t{0}, std::size_t{100}, std::size_t{1024}, std::size_t{3600}}) {
      SCOPED_TRACE(::testing::Message() << at << " " << read_data);
      tartest::StringSeeker s(archive);
      s.FailAt(at, NewPathError("read", "/x", EACCES));
      ReadOptions o;
      o.read_data = read_data;
      WalkOutcome w = tartest::WalkArchive(s, o);
      EXPECT_TRUE(Is(w.err, kErrCannotOpenPermissionDenied)) << ErrorText(w.err);
    }
  }
}

}  // namespace
}  // namespace xoq::xoqarc
