/*
 * Checks which source wins for each header field, and that an overridden block field is left
 * unread. Blocks are made by serializing a headerInternal and decoding the bytes again, and
 * records are parsed from payload text, so getHeader gets its inputs in the form real archives
 * give.
 */
#include "pkgs/xoqarc/header_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "pkgs/xoqarc/extended_payload.h"
#include "pkgs/xoqarc/ustar_header.h"
#include "pkgs/xoqarc/ustar_serializer.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqarc {
namespace {

std::shared_ptr<UstarHeader> BlockOf(headerInternal h) {
  headerSerializerUstar s(std::move(h));
  EXPECT_EQ(s.Prepare(), nullptr);
  return NewUstarHeader(s.Serialize()).value;
}

// Each record starts with its own length in bytes, counting the digits, the space and the newline:
// "12 path=g/n\n" is 2 + 1 + 8 + 1 = 12. A payload edited here needs its lengths updated too.
paxRecordMap Records(const std::string& payload) {
  Result<paxRecordMap> r = parseExtendedPayload(TypeExtendedLocal, payload);
  EXPECT_EQ(r.err, nullptr);
  return r.value;
}

TEST(HeaderBuilder, EntryRecordsThenGlobalOnesThenTheBlock) {
  headerInternal h;
  h.name = "block/name";
  // Given in tar's octal form; the decoded block reports it as 0755 plus mode::kSetuid, which is
  // what the checks below expect.
  h.mode = 04755;
  h.uid = 1;
  h.gid = 2;
  h.size = 3;
  h.modTime = {100, 0};
  h.typeflag = TypeReg;
  h.uname = "bu";
  h.gname = "bg";
  auto block = BlockOf(h);
  struct Case {
    const char* what;
    std::string entry, global;
    std::string name;
    uint64_t uid;
    Timespec mtime, atime;
  };
  // Fractions become nanoseconds counted upward from the whole second: 123.25 gives {123,
  // 250000000}, and -1.5 rounds down to -2 with 500000000 added back.
  const Case cases[] = {
      {"block only", "", "", "block/name", 1, {100, 0}, {}},
      {"global", "", "12 path=g/n\n12 uid=4444\n16 atime=123.25\n", "g/n", 4444, {100, 0}, {123, 250000000}},
      {"entry over global",
       "12 path=e/n\n14 mtime=-1.5\n",
       "12 path=g/n\n12 uid=4444\n",
       "e/n",
       4444,
       {-2, 500000000},
       {}},
  };
  for (const Case& c : cases) {
    headerBuilder b{Records(c.entry), Records(c.global)};
    auto got = b.getHeader(*block);
    EXPECT_EQ(got->name, c.name) << c.what;
    EXPECT_EQ(got->uid, c.uid) << c.what;
    EXPECT_EQ(got->modTime, c.mtime) << c.what;
    EXPECT_EQ(got->aTime, c.atime) << c.what;
    // Never from records: mode (already a mode word), type, devices.
    EXPECT_EQ(got->mode, 0755u | mode::kSetuid) << c.what;
    EXPECT_EQ(got->typeflag, TypeReg);
    EXPECT_EQ(got->gid, 2u);
    EXPECT_EQ(got->uname, "bu");
  }
  headerBuilder all{Records("12 uname=eu\n12 gname=eg\n16 linkpath=tgt\n11 size=99\n8 gid=7\n10 mode=7\n"), {}};
  auto got = all.getHeader(*block);
  EXPECT_EQ(got->uname, "eu");
  EXPECT_EQ(got->gname, "eg");
  EXPECT_EQ(got->linkname, "tgt");
  EXPECT_EQ(got->size, 99u);
  EXPECT_EQ(got->gid, 7u);
  EXPECT_EQ(got->mode, 0755u | mode::kSetuid);  // a "mode" record is not read
}

TEST(HeaderBuilder, AFieldARecordReplacesIsNotRead) {
  // A GNU tar block with a uid too large for octal leaves base 256 there;
  // here the field is garbage that a record overrides: no message.
  std::string raw = [] {
    headerInternal h;
    h.name = "f";
    h.typeflag = TypeReg;
    headerSerializerUstar s(h);
    s.Prepare();
    return s.Serialize();
  }();
  // Bytes 108 to 115 are the uid field, and 'z' is no octal digit.
  std::fill(raw.begin() + 108, raw.begin() + 116, 'z');
  // The checksum is summed with its own field taken as eight spaces, so the blanks must be in
  // place before the loop. It is redone because the uid bytes changed, and the block has to decode
  // without error.
  std::fill(raw.begin() + 148, raw.begin() + 156, ' ');
  uint64_t sum = 0;
  for (unsigned char c : raw) sum += c;
  // Writes six digits and a NUL, leaving the last of the eight bytes a space. Six digits are
  // enough: 512 bytes of 255 sum to 130560, octal 377000.
  std::snprintf(raw.data() + 148, 8, "%06o", static_cast<unsigned>(sum));
  auto block = NewUstarHeader(raw);
  ASSERT_EQ(block.err, nullptr);
  headerBuilder b{Records("12 uid=4321\n"), {}};
  // Created after the block is decoded, so the check for empty output concerns getHeader.
  testsupport::OutputCapture capture(testsupport::OutputCapture::kStderrOnly);
  EXPECT_EQ(b.getHeader(*block.value)->uid, 4321u);
  EXPECT_EQ(capture.Err(), "");
}

}  // namespace
}  // namespace xoq::xoqarc
