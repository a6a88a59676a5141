/*
 * Drives the gzip reader through streams made by command-line tools, by zlib or by hand, and
 * checks both the data and the error that ends it. Gunzip opens a reader over a string source cut
 * into chosen pieces, empties it through Drain, closes it and hands back what came out. Member
 * builds streams with chosen header flags, so that splits and damage can be put at known offsets.
 * The tests of a failing source and of an early close make the reader themselves.
 */
#include "pkgs/xoqarc/gzip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "pkgs/xoqarc/crc32.h"
#include "pkgs/xoqarc/gzip_errors.h"
#include "pkgs/xoqarc/gzip_writer.h"
#include "pkgs/xoqarc/peer_tools_for_test.h"
#include "pkgs/xoqarc/streams_for_test.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

using testing::Le32;
using testing::SampleData;
using testing::StringSource;

struct ReadAll {
  std::string data;
  Error err;  // what ended the data (kErrEOF for a good end)
};

// Reads until an error, in reads of a varying size.
ReadAll Drain(GzipReader& r) {
  ReadAll out;
  std::string buf(100000, '\0');
  std::size_t ask = 1;
  for (;;) {
    Result<std::size_t> got = r.Read(buf.data(), ask);
    out.data.append(buf.data(), got.value);
    if (got.err) {
      out.err = got.err;
      // Every later read gives the same.
      Result<std::size_t> again = r.Read(buf.data(), 10);
      EXPECT_EQ(again.value, 0u);
      EXPECT_EQ(again.err, got.err);
      return out;
    }
    // The sizes run 1, 4, 13, 40, 121 and so on. The remainder plus one stays within 1 to 99991,
    // so a read never asks for nothing and never passes the 100000-byte buffer.
    ask = ask * 3 % 99991 + 1;
  }
}

// The whole stream through a reader whose source gives `piece` bytes per
// read after reads of the sizes in `first`: chunk boundaries, and so the
// places where header, deflate data and trailer are split, are chosen.
ReadAll Gunzip(const std::string& gz, std::size_t piece = SIZE_MAX, std::vector<std::size_t> first = {},
               Error* open_err = nullptr) {
  GzipReaderOptions o;
  o.read_size = 1 << 20;
  o.read_ahead = 3;
  // At 12289 bytes a block, 700000 bytes of data fill 57 blocks, so longer streams cross many
  // block ends and outrun the two blocks kept ahead.
  o.out_size = 4096 * 3 + 1;
  o.out_ahead = 2;
  auto source = std::make_shared<StringSource>(gz, piece);
  // The pieces are set before the reader exists, because its thread starts reading the source at
  // once.
  source->Pieces(std::move(first));
  Result<std::unique_ptr<GzipReader>> r = NewGzipReader(source, o);
  if (open_err) *open_err = r.err;
  // A failed open gives no reader to drain or close, and leaves the source open, so the checks
  // below do not apply.
  if (r.err) return ReadAll{"", r.err};
  ReadAll out = Drain(*r.value);
  EXPECT_EQ(r.value->Close(), nullptr);
  EXPECT_TRUE(source->closed.load());
  return out;
}

bool StartsWithGzip(const Error& e) { return ErrorText(e).rfind("gzip", 0) == 0; }

TEST(GzipReader, StreamsOfThePeersAndConcatenatedMembers) {
  // Without pigz the whole test is skipped, the plain gzip cases included.
  if (!testing::HaveTool("pigz")) GTEST_SKIP() << "pigz is not installed";
  testsupport::TempDir dir;
  std::string a = SampleData(700000, 1), b = SampleData(1, 2), c = SampleData(300000, 3), d = SampleData(3000, 4);
  dir.WriteFile("a", a);
  dir.WriteFile("d", d);
  dir.WriteFile("b", b);
  dir.WriteFile("c", c);
  dir.WriteFile("empty", "");
  struct Peer {
    const char* name;
    std::vector<std::string> command;  // the tool and its options; the file follows
  };
  const Peer peers[] = {
      {"gzip", {"gzip", "-c"}},
      {"gzip -9 with name", {"gzip", "-9", "-N", "-c"}},
      {"pigz", {"pigz", "-p", "4", "-b", "128", "-c"}},
      {"pigz -i (independent blocks)", {"pigz", "-i", "-p", "4", "-b", "32", "-c"}},
      {"pigz -1 with name", {"pigz", "-1", "-N", "-c"}},
  };
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.name);
    for (const char* f : {"a", "b", "c", "d", "empty"}) {
      // The first word of the command is the tool itself and is passed apart from its options.
      std::vector<std::string> args(p.command.begin() + 1, p.command.end());
      args.push_back(dir.Sub(f));
      testsupport::RunResult r = testing::RunTool(p.command[0], args, dir.Sub(std::string(f) + ".gz"));
      ASSERT_EQ(r.status, 0) << r;
    }
    std::string gza = testsupport::ReadWholeFile(dir.Sub("a.gz"));
    ReadAll one = Gunzip(gza);
    EXPECT_EQ(one.err, kErrEOF);
    // Compared under EXPECT_TRUE because EXPECT_EQ would print both long strings on a failure.
    EXPECT_TRUE(one.data == a);
    // Files compressed one by one and joined: all their data.
    std::string joined = gza + testsupport::ReadWholeFile(dir.Sub("empty.gz")) +
                         testsupport::ReadWholeFile(dir.Sub("b.gz")) + testsupport::ReadWholeFile(dir.Sub("c.gz"));
    for (std::size_t piece : {std::size_t{4093}, SIZE_MAX}) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece);
      ReadAll all = Gunzip(joined, piece);
      EXPECT_EQ(all.err, kErrEOF) << ErrorText(all.err);
      // The empty member adds no data, but its header and trailer must still be read to reach b
      // and c.
      EXPECT_TRUE(all.data == a + b + c);
    }
    // Small members read a byte at a time: every trailer and header split.
    std::string small = testsupport::ReadWholeFile(dir.Sub("b.gz")) + testsupport::ReadWholeFile(dir.Sub("d.gz")) +
                        testsupport::ReadWholeFile(dir.Sub("empty.gz")) + testsupport::ReadWholeFile(dir.Sub("b.gz"));
    ReadAll bytes = Gunzip(small, 1);
    EXPECT_EQ(bytes.err, kErrEOF) << ErrorText(bytes.err);
    EXPECT_TRUE(bytes.data == b + d + b);
  }
}

// A member with a header of its own making: the flags and fields given,
// then raw deflate data and the trailer.
std::string Member(uint8_t flags, const std::string& fields, const std::string& data) {
  // Three bytes, the flags and six more make the fixed 10. The lengths are given because a literal
  // with a zero byte would otherwise end there.
  std::string m =
      std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string("\x01\x02\x03\x04\x00\x03", 6);
  m += fields;
  if (flags & 0x02) {
    // The checksum covers the fixed bytes and the fields, so it must be taken before its own two
    // bytes are added. Only the low 16 bits are kept, low byte first: 0x12345678 is stored as 78
    // 56.
    uint32_t crc = Crc32(0, m.data(), m.size());
    m += static_cast<char>(crc & 0xff);
    m += static_cast<char>((crc >> 8) & 0xff);
  }
  return m + testing::ZlibDeflateRaw(data) + Le32(Crc32(0, data.data(), data.size())) +
         Le32(static_cast<uint32_t>(data.size()));
}

TEST(GzipReader, EveryHeaderFlagAndTheHeaderCrcSplitAtEachByte) {
  std::string data = SampleData(5000, 4);
  // The length is stored low byte first: 0x2c + 0x01 * 256 = 44 + 256 = 300.
  std::string extra = std::string("\x2c\x01", 2) + std::string(300, 'x');  // XLEN 300
  struct Case {
    const char* name;
    uint8_t flags;
    std::string fields;
  };
  const Case cases[] = {
      {"none", 0, ""},
      {"FTEXT", 0x01, ""},
      {"FHCRC", 0x02, ""},
      {"FEXTRA", 0x04, extra},
      {"FEXTRA empty", 0x04, std::string("\0\0", 2)},
      {"FNAME", 0x08, std::string("name.tar\0", 9)},
      {"FCOMMENT", 0x10, std::string("a comment\0", 10)},
      {"all", 0x1f, extra + std::string("n\0c\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string member = Member(c.flags, c.fields, data);
    std::string gz = member + member;
    // Member adds the two checksum bytes itself, so they are not in fields. For "all" this is 10 +
    // 306 + 2 = 318.
    std::size_t header = 10 + c.fields.size() + ((c.flags & 0x02) ? 2 : 0);
    // One split at each byte of each header (inside a long extra field
    // only now and then), of the end of the first member's deflate data and
    // of its trailer.
    auto in_header = [&](std::size_t at) { return at <= 14 || at + 8 >= header || at % 37 == 0; };
    std::vector<std::size_t> splits;
    for (std::size_t at = 1; at <= header + 1; ++at) {
      if (in_header(at)) splits.push_back(at);
    }
    // The last 40 bytes hold the 8-byte trailer and the 32 bytes before it. At member.size() the
    // split falls exactly between the two members.
    for (std::size_t at = member.size() - 40; at <= member.size() + header + 1; ++at) {
      if (at < member.size() || in_header(at - member.size())) splits.push_back(at);
    }
    for (std::size_t at : splits) {
      ReadAll r = Gunzip(gz, SIZE_MAX, {at});
      ASSERT_EQ(r.err, kErrEOF) << "split at " << at << ": " << ErrorText(r.err);
      ASSERT_TRUE(r.data == data + data) << "split at " << at;
    }
  }
  // Every split at once: a byte per read.
  std::string member = Member(0x1f, extra + std::string("n\0c\0", 4), data);
  ReadAll bytes = Gunzip(member + member, 1);
  EXPECT_EQ(bytes.err, kErrEOF);
  EXPECT_TRUE(bytes.data == data + data);
}

TEST(GzipReader, HeadersThatAreNotGzip) {
  std::string good = Member(0x02, "", "x");
  struct Case {
    const char* name;
    std::string stream;
  };
  std::string bad_hcrc = good;
  // With no fields the stored checksum starts right after the 10 fixed bytes, at index 10.
  // Changing the stored value leaves the computed one as it was.
  bad_hcrc[10] ^= 1;
  std::string reserved = good;
  // Index 3 is the flags byte. The reserved bit is refused as soon as this byte is read, before
  // any checksum is looked at.
  reserved[3] = 0x20;
  std::string method = good;
  method[2] = 7;
  const Case cases[] = {
      {"plain tar", std::string(512, 'a')},
      {"header crc", bad_hcrc},
      {"reserved flag", reserved},
      {"method", method},
      {"second byte", std::string("\x1f\x8c", 2) + good.substr(2)},
  };
  for (const Case& c : cases) {
    Error open;
    // The first header is checked while opening, so the failure is taken from open and the
    // returned data is not needed.
    Gunzip(c.stream, SIZE_MAX, {}, &open);
    EXPECT_EQ(open, ErrGzipHeader) << c.name << ": " << ErrorText(open);
  }
  // An empty stream is no failure: it reads as empty.
  Error open;
  ReadAll empty = Gunzip("", SIZE_MAX, {}, &open);
  // The header parse gives kErrEOF here, which NewGzipReader lets through as success; the first
  // Read then reports it.
  EXPECT_EQ(open, nullptr);
  EXPECT_EQ(empty.err, kErrEOF);
  EXPECT_EQ(empty.data, "");
}

TEST(GzipReader, BadChecksumOrLengthComesAfterAllTheData) {
  std::string data = SampleData(200000, 6);
  std::string gz = testing::ZlibGzip(data);
  struct Case {
    std::size_t from_end;  // the trailer byte to change
    Error want;
  };
  // Counted from the end, bytes 8 to 5 hold the checksum and 4 to 1 the length, so these are the
  // lowest and highest byte of each.
  for (Case c : {Case{8, ErrGzipChecksum}, Case{5, ErrGzipChecksum}, Case{4, ErrGzipLength}, Case{1, ErrGzipLength}}) {
    std::string bad = gz;
    // Flipping one bit makes the stored value differ for certain. At 4 the length 200000 becomes
    // 199936; at 1 it grows by 2^30. The checksum is compared first and still matches in both
    // length cases.
    bad[bad.size() - c.from_end] ^= 0x40;
    ReadAll r = Gunzip(bad);
    EXPECT_EQ(r.err, c.want) << ErrorText(r.err);
    EXPECT_TRUE(r.data == data);
    // Also when a good member follows: the failure ends the stream.
    ReadAll two = Gunzip(bad + gz);
    EXPECT_EQ(two.err, c.want);
    EXPECT_TRUE(two.data == data);
  }
  std::string garbled = gz;
  // Damage in the middle of the deflate data may stop the decoding or only yield wrong bytes, so
  // any of three failures is accepted and the data is not compared.
  garbled[gz.size() / 2] ^= 0xff;
  garbled[gz.size() / 2 + 1] ^= 0xff;
  ReadAll g = Gunzip(garbled);
  EXPECT_TRUE(g.err == ErrGzipData || g.err == ErrGzipChecksum || g.err == ErrGzipLength) << ErrorText(g.err);
  EXPECT_TRUE(StartsWithGzip(g.err));
}

TEST(GzipReader, TruncationsAnywhereAreGzipFailuresAfterTheDataBeforeThem) {
  std::string data = SampleData(40000, 8);
  // This header is 10 + 5 + 6 + 2 = 23 bytes long, so the cuts made one byte apart at the start
  // pass through all of it.
  std::string member = Member(0x1f, std::string("\x03\0abc", 5) + std::string("nm\0cm\0", 6), data);
  std::string gz = member + member;
  for (std::size_t cut = 1; cut < gz.size();
       cut += (cut < 40 || gz.size() - cut < 40 || (cut > member.size() - 40 && cut < member.size() + 40)) ? 1 : 211) {
    Error open;
    ReadAll r = Gunzip(gz.substr(0, cut), 1000, {}, &open);
    // No byte of another header follows, so the parser sees a plain end of input and not a
    // truncation.
    if (cut == member.size()) {
      // A whole member: a good end.
      EXPECT_EQ(r.err, kErrEOF);
      EXPECT_TRUE(r.data == data);
      continue;
    }
    // A cut inside the first header already fails the open, and Gunzip passes that error on. Later
    // cuts open well and meet the truncation while reading.
    ASSERT_EQ(r.err, cut < member.size() && open ? open : ErrGzipTruncated) << "cut " << cut;
    EXPECT_TRUE(StartsWithGzip(r.err));
    // Whatever was delivered must be a prefix of the two members' data; nothing at all also
    // passes, as after a failed open.
    EXPECT_EQ((data + data).compare(0, r.data.size(), r.data), 0) << "cut " << cut;
  }
}

TEST(GzipReader, BytesAfterTheLastMemberAreAFailureAfterTheData) {
  std::string data = SampleData(10000, 9);
  std::string gz = testing::ZlibGzip(data);
  for (const std::string& tail : {std::string(512, '\0'), std::string("junk")}) {
    ReadAll r = Gunzip(gz + tail);
    // Neither tail starts with 0x1f, so its first byte is refused. Zero padding gets no exception.
    EXPECT_EQ(r.err, ErrGzipHeader);
    EXPECT_TRUE(r.data == data);
  }
}

TEST(GzipReader, SourceFailureComesAfterTheDataBeforeIt) {
  std::string data = SampleData(500000, 10);
  std::string gz = testing::ZlibGzip(data);
  Error io = NewError("input/output error");
  auto source = std::make_shared<StringSource>(gz, 5000);
  source->FailAt(gz.size() / 2, io);
  GzipReaderOptions o;
  // Each read asks for less than the 5000 bytes the source may give, so 4096 is the limit here.
  o.read_size = 4096;
  auto r = NewGzipReader(source, o);
  ASSERT_EQ(r.err, nullptr);
  ReadAll got = Drain(*r.value);
  // The failure arrives wrapped, so it is looked for with Is; a plain comparison with io would not
  // match.
  EXPECT_TRUE(Is(got.err, io));
  EXPECT_EQ(ErrorText(got.err), "gzip: input/output error");
  // Half of the compressed bytes should give roughly half of the data; a third, 166666 bytes,
  // leaves room for uneven compression.
  EXPECT_GT(got.data.size(), data.size() / 3);
  EXPECT_EQ(data.compare(0, got.data.size(), got.data), 0);
  // Close gives the result of closing the source and does not repeat the read failure.
  EXPECT_EQ(r.value->Close(), nullptr);
}

TEST(GzipReader, CloseBeforeTheEndStopsReadingAhead) {
  // Eight blocks of 65536 bytes are kept ahead, 524288 in all, so after one small read the threads
  // are still far from the end of the data and Close has to stop them midway.
  std::string data = SampleData(20000000, 11);
  std::string gz = testing::ZlibGzip(data, 1);
  auto source = std::make_shared<StringSource>(gz, 65536);
  GzipReaderOptions o;
  o.read_size = 65536;
  o.out_size = 65536;
  auto r = NewGzipReader(source, o);
  ASSERT_EQ(r.err, nullptr);
  char buf[1000];
  ASSERT_EQ(r.value->Read(buf, sizeof buf).err, nullptr);
  EXPECT_EQ(r.value->Close(), nullptr);
  EXPECT_TRUE(source->closed.load());
  // A closed reader answers this before looking at any data it still holds.
  EXPECT_EQ(r.value->Read(buf, sizeof buf).err, kErrClosedFile);
  // Dropped without Close: threads stop, the source stays open.
  auto other = std::make_shared<StringSource>(gz, 65536);
  {
    auto r2 = NewGzipReader(other, o);
    ASSERT_EQ(r2.err, nullptr);
  }
  // The destructor has waited for the threads by now, so nothing else is using the source when
  // this is read.
  EXPECT_FALSE(other->closed.load());
}

// The reader's callers are pooled tasks: with the pool's one thread held by
// the caller, reading ahead and inflating still go on.
TEST(GzipReader, WorksFromPooledTasksWithThePoolFull) {
  // The limit is shared beyond this test, so the old value is kept and put back.
  int saved = GetMaxThreads();
  SetMaxThreads(1);
  std::string data = SampleData(3000000, 12);
  auto sink = std::make_shared<testing::StringSink>();
  GzipWriter w(sink, {.level = 1, .block_size = 65536, .threads = 2});
  ASSERT_EQ(w.Write(data.data(), data.size()).err, nullptr);
  // The sink is read only after Close, which completes the stream.
  ASSERT_EQ(w.Close(), nullptr);
  WaitGroup wg;
  wg.Add(1);
  ReadAll got;
  // The task holds the pool's one thread while Read waits for blocks, so reader threads drawn from
  // the pool would never start and the test would hang. It uses locals by reference, which wg.Wait
  // keeps alive until Done.
  Spawn([&] {
    got = Gunzip(sink->Data(), 8192);
    wg.Done();
  });
  wg.Wait();
  SetMaxThreads(saved);
  EXPECT_EQ(got.err, kErrEOF);
  EXPECT_TRUE(got.data == data);
}

}  // namespace
}  // namespace xoq::xoqarc
