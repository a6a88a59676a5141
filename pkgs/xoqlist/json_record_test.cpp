/*
 * Pins the exact bytes of the JSON output and the numeric file-type codes. The string tests go
 * through Quote, the record test fills a whole Json and compares the full line, and the last two
 * cover the kind bits and the mode mask. A change in key order, spacing or escape form fails here.
 */
#include "pkgs/xoqlist/json.h"

#include <gtest/gtest.h>

#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::xoqlist {
namespace {

std::string Quote(std::string_view s) {
  std::string out;
  AppendJsonString(s, &out);
  return out;
}

TEST(JsonStringTest, EscapesLikeAStandardEncoder) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain name.txt", R"("plain name.txt")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"l\nr\rt\t", R"("l\nr\rt\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x08\x0c\x1f", R"("\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"j\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80", "\"j\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Invalid UTF-8: each offending byte becomes one replacement.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                      // truncated 2-byte sequence
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // truncated 3-byte sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate half
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\x80x", R"("\ufffdx")"},                    // lone continuation byte
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},        // a real U+FFFD stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(JsonRecordTest, CompactWithKeysInFieldOrder) {
  Json r;
  // The angle brackets show that the path goes through the string escaper.
  r.Path = "/d/<x>";
  r.Dirid = 2;
  r.Fileid = 12345678901234ull;
  r.Filetype = 0x8000;
  // 1<<23 is 8388608 and 0755 is 493, which gives the 8389101 expected below.
  r.Mode = (1u << 23) | 0755;
  r.Nlink = 1;
  r.Uid = "root";
  r.Gid = "1000";
  // The largest 64-bit value must be written in full as an unsigned number.
  r.Size = 18446744073709551615ull;
  // A time before the epoch keeps its minus sign, so times need the signed writer.
  r.Atime = -1;
  r.Mtime = 1700000000;
  r.Ctime = 0;
  std::string out;
  AppendJson(r, &out);
  EXPECT_EQ(out,
            R"({"path":"/d/\u003cx\u003e","dirid":2,"fileid":12345678901234,"filetype":32768,)"
            R"("mode":8389101,"nlink":1,"uid":"root","gid":"1000","size":18446744073709551615,)"
            R"("atime":-1,"mtime":1700000000,"ctime":0})");
}

// Covers each kind alone plus the combined character-device form, which must not fall through to
// the block-device code.
TEST(FileTypeTest, PosixCodesFromKindBits) {
  struct Case {
    uint32_t mode;
    uint32_t want;
  } cases[] = {
      {0644, 0x8000},
      {mode::kSetuid | mode::kSticky | 0755, 0x8000},  // not kind bits
      {mode::kDir | 0755, 0x4000},
      {mode::kCharDevice | mode::kDevice | 0600, 0x2000},  // OS backend
      {mode::kCharDevice | 0600, 0x2000},                  // NFS client
      {mode::kDevice | 0600, 0x6000},
      {mode::kSymlink | 0777, 0xA000},
      {mode::kSocket | 0755, 0xC000},
      {mode::kNamedPipe | 0644, 0x1000},
      {mode::kIrregular, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FileType(c.mode), c.want) << std::hex << c.mode;
  // The same codes in decimal, as they appear in the output: 0x2000 is 8192, 0x6000 is 24576 and
  // 0x1000 is 4096.
  EXPECT_EQ(FileType(mode::kCharDevice | mode::kDevice), 8192u);
  EXPECT_EQ(FileType(mode::kDevice), 24576u);
  EXPECT_EQ(FileType(mode::kNamedPipe), 4096u);
}

TEST(FileTypeTest, ModeMaskKeepsPermissionsAndSpecialBitsInPlace) {
  uint32_t m = mode::kDir | mode::kSetuid | mode::kSetgid | mode::kSticky | 0755;
  // The directory bit drops out, so a record carries its kind in Filetype alone, while the special
  // bits stay at 23, 22 and 20 instead of moving to their POSIX places.
  EXPECT_EQ(m & kJsonModeMask, (1u << 23) | (1u << 22) | (1u << 20) | 0755u);
}

}  // namespace
}  // namespace xoq::xoqlist
