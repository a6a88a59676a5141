/*
 * Builds header blocks in memory, decodes them through NewUstarHeader and compares each accessor's
 * result with a known value. Block starts as a POSIX block for a small regular file; Set and Type
 * overwrite fields and can be chained, and Sealed comes last because it computes the checksum over
 * the bytes as they then are. Accessors parse when called, so tests about messages open their
 * capture after decoding and before the first read.
 */
#include "pkgs/xoqarc/ustar_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "testsupport/fixtures/debug_log_capture.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqarc {
namespace {

// A block as another tar writes it: fields by offset, then the checksum.
class Block {
 public:
  // The octal defaults read back as mode 0644, uid 1000, gid 100, size 10 and time 1700000000. The
  // checksum field stays NUL until Sealed fills it in its copy.
  Block() : b_(512, '\0') {
    Set(ustar::kName, "dir/file");
    Set(ustar::kMode, "0000644");
    Set(ustar::kUid, "0001750");
    Set(ustar::kGid, "0000144");
    Set(ustar::kSize, "00000000012");
    Set(ustar::kModTime, "14524770400");
    b_[156] = '0';
    Set(ustar::kMagic, std::string("ustar\0", 6));
    Set(ustar::kVersion, "00");
    Set(ustar::kUname, "user");
    Set(ustar::kGname, "group");
  }
  // Zeroes the field first, so a shorter value leaves no tail of the earlier one. A longer value
  // is cut to the width and cannot spill into the next field; one that fills the width has no NUL
  // after it.
  Block& Set(BlockField f, const std::string& v) {
    std::memset(b_.data() + f.offset, 0, f.width);
    std::memcpy(b_.data() + f.offset, v.data(), std::min(v.size(), f.width));
    return *this;
  }
  Block& Type(char t) {
    b_[156] = t;
    return *this;
  }
  // The checksum of the bytes as they are (or as given).
  std::string Sealed(int64_t adjust = 0) const {
    // Works on a copy, so one Block can be sealed several times with different adjustments.
    std::string b = b_;
    std::memset(b.data() + 148, ' ', 8);
    // A negative adjust is converted to unsigned and wraps modulo 2^64, so the addition still
    // subtracts: -512 gives the sum less 512.
    uint64_t sum = BlockChecksum(b) + adjust;
    copyNum(b.data() + 148, 7, sum);
    return b;
  }

 private:
  std::string b_;
};

// For blocks that should verify: the error is checked here and not returned, so a test that
// expects a failure calls NewUstarHeader itself.
std::shared_ptr<UstarHeader> Decode(const std::string& block) {
  Result<std::shared_ptr<UstarHeader>> r = NewUstarHeader(block);
  EXPECT_EQ(r.err, nullptr);
  return r.value;
}

TEST(UstarHeader, FieldsOfAPosixBlock) {
  auto h = Decode(Block().Set(ustar::kPrefix, "top/sub").Sealed());
  EXPECT_EQ(h->Name(), "top/sub/dir/file");
  EXPECT_EQ(h->Mode(), 0644u);
  EXPECT_EQ(h->UID(), 1000u);
  EXPECT_EQ(h->GID(), 100u);
  EXPECT_EQ(h->Size(), 10u);
  EXPECT_EQ(h->ModTime(), (Timespec{1700000000, 0}));
  EXPECT_EQ(h->Type(), TypeReg);
  EXPECT_EQ(h->Uname(), "user");
  EXPECT_EQ(h->Gname(), "group");
  EXPECT_EQ(h->Magic(), "ustar");
  // Block leaves the device fields NUL, which reads as 0 without reaching the parser.
  EXPECT_EQ(h->DevMajor(), 0u);
  h->SetLinknameForPlaceholder();
  EXPECT_EQ(h->Linkname(), ".");
}

TEST(UstarHeader, TheMagicDecidesWhetherThePrefixIsAName) {
  std::string gnu_times = "14524770400";  // GNU keeps atime and ctime there
  // GNU ("ustar  " NUL) and v7 (no magic) blocks keep other data there.
  auto gnu = Decode(Block()
                        .Set(ustar::kMagic, "ustar ")
                        .Set(ustar::kVersion, std::string(" \0", 2))
                        .Set(ustar::kPrefix, gnu_times)
                        .Sealed());
  // Both blocks in this test fill the prefix field; if Name used it, the results would be
  // "14524770400/dir/file" and "p/dir/file".
  EXPECT_EQ(gnu->Name(), "dir/file");
  EXPECT_EQ(gnu->Magic(), "ustar");
  auto v7 = Decode(Block().Set(ustar::kMagic, "").Set(ustar::kVersion, "").Set(ustar::kPrefix, "p").Sealed());
  EXPECT_EQ(v7->Name(), "dir/file");
  // Names and texts with spaces, and a 100-byte name and 32-byte user name
  // without NUL, read whole.
  std::string name100(100, 'n');
  name100[10] = ' ';
  // Both values fill their fields, so no NUL ends them: the mode digits follow the name at 100 and
  // "group" follows the user name at 297. A read not bounded by the field's width would run on
  // into them.
  auto full = Decode(Block().Set(ustar::kName, name100).Set(ustar::kUname, std::string(31, 'u') + "v").Sealed());
  EXPECT_EQ(full->Name(), name100);
  EXPECT_EQ(full->Uname(), std::string(31, 'u') + "v");
}

TEST(UstarHeader, ModeAndTypeTable) {
  struct Case {
    char type;
    const char* mode;
    TypeFlag want_type;
    uint32_t want_mode;
  };
  // The mask works on the parsed number: "0100644" is 0100000 + 0644, and 07777 leaves 0644. A
  // mode that fails to parse loses only these bits; the kind bit comes from the type byte and
  // would still be set for a directory.
  const Case cases[] = {
      {'0', "0000644", TypeReg, 0644},
      // v7 and contiguous files are regular files.
      {'\0', "0000644", TypeReg, 0644},
      {'7', "0000600", TypeReg, 0600},
      {'5', "0004755", TypeDir, 0755 | mode::kSetuid | mode::kDir},
      {'5', "0001777", TypeDir, 0777 | mode::kSticky | mode::kDir},
      {'0', "0002755", TypeReg, 0755 | mode::kSetgid},
      {'2', "0000777", TypeSymLink, 0777 | mode::kSymlink},
      {'3', "0000620", TypeChar, 0620 | mode::kCharDevice},
      {'4', "0000660", TypeBlock, 0660 | mode::kDevice},
      {'6', "0000644", TypeFifo, 0644 | mode::kNamedPipe},
      {'1', "0000644", TypeLink, 0644},
      // A GNU dump directory is a directory.
      {'D', "0000755", TypeDir, 0755 | mode::kDir},
      // Old tars keep stat's type bits in the field: only 07777 counts.
      {'0', "0100644", TypeReg, 0644},
      {'5', "0040755", TypeDir, 0755 | mode::kDir},
      // A mode that does not parse is 0, silently.
      {'0', "zzz", TypeReg, 0},
  };
  for (const Case& c : cases) {
    auto h = Decode(Block().Type(c.type).Set(ustar::kMode, c.mode).Sealed());
    EXPECT_EQ(h->Type(), c.want_type) << c.type << " " << c.mode;
    // RawType must stay the stored byte even where Type maps it to another, as for NUL, '7' and
    // 'D'.
    EXPECT_EQ(h->RawType(), static_cast<TypeFlag>(c.type));
    EXPECT_EQ(h->Mode(), c.want_mode) << c.type << " " << c.mode;
  }
}

TEST(UstarHeader, FieldsThatDoNotParseReadZeroAfterAMessage) {
  // The binary values are big-endian after the 0x80 marker. The uid ends in four 0xff bytes,
  // 4294967295, the lowest id refused; the 0x80 in the size's fifth byte has seven bytes after it,
  // which makes 2^63, one above the largest size accepted.
  auto h = Decode(Block()
                      .Set(ustar::kUid, std::string("\x80\0\0\0\xff\xff\xff\xff", 8))  // 2^32-1
                      .Set(ustar::kGid, "abc")
                      .Set(ustar::kSize, std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12))  // 2^63
                      .Set(ustar::kModTime, "9")
                      .Set(ustar::kDevMajor, "x")
                      .Sealed());
  testsupport::OutputCapture capture(testsupport::OutputCapture::kStderrOnly);
  // The order of these calls fixes the order of the messages expected below. DevMajor fails to
  // parse as well but adds no line.
  EXPECT_EQ(h->UID(), 0u);
  EXPECT_EQ(h->GID(), 0u);
  EXPECT_EQ(h->Size(), 0u);
  EXPECT_EQ(h->ModTime(), Timespec{});
  EXPECT_EQ(h->DevMajor(), 0u);
  EXPECT_EQ(capture.Err(),
            "xoqarc: cannot parse UID, falling back to 0: parsing base-256 number: value out of range\n"
            "xoqarc: cannot parse GID, falling back to 0: parsing \"abc\": not an octal number\n"
            "xoqarc: cannot parse Size, falling back to 0: parsing base-256 number: value out of range\n"
            "xoqarc: cannot parse time, falling back to 0: parsing \"9\": not an octal number\n");
  // Base 256 as GNU writes big ids, sizes and times.
  auto b = Decode(Block()
                      .Set(ustar::kUid, std::string("\x80\0\0\0\xee\x6b\x28\0", 8))
                      .Set(ustar::kSize, std::string("\x80\0\0\0\0\0\0\0\x01\0\0\0", 12))
                      .Set(ustar::kModTime, std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xed\x30\x08\x80", 12))
                      .Sealed());
  // 0xee6b2800 is 4000000000, which is under the id limit though too big for seven octal digits.
  // The time is two's complement: its low half 0xed300880 less 2^32 is -315619200.
  EXPECT_EQ(b->UID(), 4000000000u);
  EXPECT_EQ(b->Size(), 1u << 24);
  EXPECT_EQ(b->ModTime(), (Timespec{-315619200, 0}));
}

TEST(UstarHeader, DeviceNumbersOfEmptyFieldsReadZero) {
  struct Case {
    std::string field;
    uint64_t want;
  };
  // " 12 " is octal and gives 8 + 2 = 10; the last row is base 256, where 0x0100 gives 256. Both
  // fields get the same bytes, so the two accessors must agree.
  const Case cases[] = {
      // GNU tar leaves the fields of members that are no devices all NUL;
      // older tars fill them with spaces.
      {std::string(8, '\0'), 0},
      {std::string(8, ' '), 0},
      {std::string("   \0\0\0\0\0", 8), 0},
      {std::string("\0   \0\0\0\0", 8), 0},
      {std::string("0000010\0", 8), 8},
      {std::string(" 12 \0\0\0\0", 8), 10},
      {std::string("x\0\0\0\0\0\0\0", 8), 0},
      {std::string("\x80\0\0\0\0\0\x01\0", 8), 256},
  };
  testsupport::OutputCapture capture(testsupport::OutputCapture::kStderrOnly);
  for (const Case& c : cases) {
    auto h = Decode(Block().Set(ustar::kDevMajor, c.field).Set(ustar::kDevMinor, c.field).Sealed());
    EXPECT_EQ(h->DevMajor(), c.want) << c.field;
    EXPECT_EQ(h->DevMinor(), c.want) << c.field;
  }
  // The "x" row does reach the parser and fails there, but DeviceNumber drops the error, so even
  // that prints nothing.
  EXPECT_EQ(capture.Err(), "");
}

TEST(UstarHeader, KeptNumbersAreReadAndReportedOnce) {
  auto h = Decode(Block().Set(ustar::kUid, "abc").Set(ustar::kSize, "00000000012").Sealed());
  testsupport::OutputCapture capture(testsupport::OutputCapture::kStderrOnly);
  h->KeepNumbers();
  EXPECT_EQ(capture.Err(), "xoqarc: cannot parse UID, falling back to 0: parsing \"abc\": not an octal number\n");
  // From here the accessors return the kept values, so the damaged uid reads 0 without a second
  // message.
  EXPECT_EQ(h->UID(), 0u);
  EXPECT_EQ(h->GID(), 100u);
  EXPECT_EQ(h->Size(), 10u);
  EXPECT_EQ(h->ModTime(), (Timespec{1700000000, 0}));
  // A second call returns at once; parsing again would add another message.
  h->KeepNumbers();
  EXPECT_EQ(capture.Err(), "xoqarc: cannot parse UID, falling back to 0: parsing \"abc\": not an octal number\n");
}

class ChecksumTest : public ::testing::Test {
 protected:
  std::string Log() { return log_.Text(); }
  testsupport::DebugLogCapture log_;
};

TEST_F(ChecksumTest, OnlyTheUnsignedSumIsAccepted) {
  Block b;
  // 0xe9 is 233 as an unsigned byte and -23 as a signed one, a difference of 256 for each of the
  // two.
  b.Set(ustar::kUname, "\xe9\xe9");  // bytes above 127
  // Two bytes counted negative: the signed sum is 2 * 256 lower.
  std::string signed_sum = b.Sealed(-512);
  Result<std::shared_ptr<UstarHeader>> r = NewUstarHeader(signed_sum);
  EXPECT_EQ(r.err, ErrInvalidHeader);
  ASSERT_NE(r.value, nullptr);  // the header comes with the error
  EXPECT_NE(Log().find("error in verifying checksum for: dir/file\n"), std::string::npos);

  // A checksum field of NULs (an all-zero block among them) is unreadable.
  Result<std::shared_ptr<UstarHeader>> zero = NewUstarHeader(std::string(512, '\0'));
  EXPECT_EQ(zero.err, ErrInvalidHeader);
  EXPECT_EQ(zero.value, nullptr);
  EXPECT_NE(Log().find("error in reading checksum for:  (parsing \"\": not an octal number)\n"), std::string::npos);

  // Old tars write the checksum with leading spaces.
  std::string spaced = b.Sealed();
  std::string digits(spaced.data() + 148, 6);
  // Puts a space in place of the leading digit. The value stays the same only if that digit is 0,
  // which the check of digits[0] below confirms.
  std::memcpy(spaced.data() + 148, (" " + digits.substr(1) + std::string("\0 ", 2)).data(), 8);
  EXPECT_EQ(digits[0], '0');
  EXPECT_EQ(NewUstarHeader(spaced).err, nullptr);
  EXPECT_EQ(ErrorText(ErrInvalidHeader), "Invalid Header");
}

TEST(TypeFlag, Names) {
  EXPECT_EQ(String(TypeReg), "TypeReg");
  EXPECT_EQ(String(TypeGnuExtendedLongLink), "TypeGnuExtendedLongLink");
  EXPECT_EQ(String(TypeExtendedLocal), "TypeExtendedLocal");
  // 'D' has no name here although UstarHeader::Type turns it into TypeDir, so a RawType value
  // printed directly can come out as unknown.
  EXPECT_EQ(String(static_cast<TypeFlag>('D')), "<<unknown TypeFlag>>");
}

}  // namespace
}  // namespace xoq::xoqarc
