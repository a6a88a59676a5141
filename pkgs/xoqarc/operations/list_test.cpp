/*
 * Checks the exact text of listing lines by passing headers built in memory to FormatLine, with no
 * archive or walk. The fixture fixes the time zone, and H gives its headers one time and default
 * owners, so expected lines can be written out whole. Each test has a new List whose column starts
 * 19 wide; within a test the width carries over, so the order of checks can matter.
 */
#include "pkgs/xoqarc/operations/list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqcore/display/local_time.h"
#include "pkgs/xoqcore/fs/file_types.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqarc {
namespace {

class ListLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Drops local time data cached under an earlier zone, after the new zone has taken effect.
    internal::ResetLocalTimeCacheForTest();
  }

  std::string Line(const headerInternal& h, bool verbose = true, bool numeric = false) {
    // list_ holds the same base object, so these settings reach the next line. Both are set on
    // each call, so nothing lingers from the call before.
    base_->Verbose = verbose;
    base_->Numeric = numeric;
    return list_.FormatLine(h);
  }

  static headerInternal H(const std::string& name, TypeFlag type, uint32_t mode, uint64_t size = 0) {
    headerInternal h;
    h.name = name;
    h.typeflag = type;
    h.mode = mode;
    h.size = size;
    h.uname = "root";
    h.gname = "root";
    // 2024-03-05 07:09:30 UTC.
    h.modTime = Timespec{1709622570, 0};
    return h;
  }

  // Must stay declared before list_, which is constructed from it.
  std::shared_ptr<XoqarcBase> base_ = std::make_shared<XoqarcBase>();
  List list_{base_};
};

TEST_F(ListLineTest, NamesAloneWithoutVerbose) {
  EXPECT_EQ(Line(H("a/b", TypeReg, 0644, 5), false), "a/b\n");
  // Cutting a leading "/" prints a notice on standard error; the capture keeps it out of the
  // test's output.
  testsupport::OutputCapture cap(testsupport::OutputCapture::kStderrOnly);
  EXPECT_EQ(Line(H("/etc/passwd", TypeReg, 0644), false), "etc/passwd\n");
  EXPECT_EQ(Line(H("/", TypeDir, mode::kDir | 0755), false), ".\n");
}

TEST_F(ListLineTest, VerboseLines) {
  EXPECT_EQ(Line(H("f", TypeReg, 0644, 0)), "-rw-r--r-- root/root         0 2024-03-05 07:09 f\n");
  headerInternal l = H("l", TypeSymLink, mode::kSymlink | 0777);
  l.linkname = "../x";
  EXPECT_EQ(Line(l), "lrwxrwxrwx root/root         0 2024-03-05 07:09 l -> ../x\n");
  // The size field "      8,1" is nine characters, and 4+4+9+2 is exactly 19, so the column does
  // not widen and the later lines keep their nine spaces.
  headerInternal d = H("dev", TypeChar, mode::kCharDevice | 0600);
  d.devmajor = 8;
  d.devminor = 1;
  EXPECT_EQ(Line(d), "crw------- root/root       8,1 2024-03-05 07:09 dev\n");
  headerInternal p = H("p", TypeFifo, mode::kNamedPipe | 0644);
  EXPECT_EQ(Line(p), "prw-r--r-- root/root         0 2024-03-05 07:09 p\n");
  testsupport::OutputCapture cap(testsupport::OutputCapture::kStderrOnly);
  // The mode alone would give "-" as the first character; the "h" comes from the type. The target
  // loses its "/" just as a member name does.
  headerInternal hl = H("b", TypeLink, 0644, 0);
  hl.linkname = "/a";
  EXPECT_EQ(Line(hl), "hrw-r--r-- root/root         0 2024-03-05 07:09 b link to a\n");
}

// The device field: spaces for a major of fewer than seven digits.
TEST_F(ListLineTest, DeviceNumbers) {
  headerInternal d = H("blk", TypeBlock, mode::kDevice | 0660);
  d.devmajor = 8;
  d.devminor = 1;
  // Six spaces, 8, a comma and 1: nine characters, one over the width of
  // 19, so no fill but the separating space.
  std::string line = Line(d);
  EXPECT_NE(line.find(" root/root       8,1 "), std::string::npos) << line;
  EXPECT_EQ(line.substr(0, 10), "brw-rw----");
}

TEST_F(ListLineTest, OwnersByNameOrNumber) {
  headerInternal h = H("f", TypeReg, 0644);
  h.uid = 1000;
  h.gid = 100;
  // An empty user name falls back to the number while the group keeps its name: each is decided
  // separately.
  h.uname = "";
  h.gname = "users";
  EXPECT_EQ(Line(h), "-rw-r--r-- 1000/users        0 2024-03-05 07:09 f\n");
  EXPECT_EQ(Line(h, true, true), "-rw-r--r-- 1000/100          0 2024-03-05 07:09 f\n");
}

// The owner-to-size text is 19 wide until a member needs more; later lines
// keep the wider width.
TEST_F(ListLineTest, TheColumnWidthOnlyGrows) {
  EXPECT_EQ(Line(H("a", TypeReg, 0644, 0)), "-rw-r--r-- root/root         0 2024-03-05 07:09 a\n");
  headerInternal wide = H("b", TypeReg, 0644, 123456789012ULL);
  // 17 letters, 4 for the group, 12 digits and 2 separators make 35.
  wide.uname = "averylongusername";
  EXPECT_EQ(Line(wide), "-rw-r--r-- averylongusername/root 123456789012 2024-03-05 07:09 b\n");
  // 35 wide now: 24 spaces of fill and the separating one.
  EXPECT_EQ(Line(H("c", TypeReg, 0644, 0)), "-rw-r--r-- root/root" + std::string(25, ' ') + "0 2024-03-05 07:09 c\n");
}

TEST_F(ListLineTest, ExcludedMembersGiveNoLine) {
  base_->ExcludePatterns = {"skip"};
  // Prepare runs after the patterns are set and before the first line is formatted.
  ASSERT_EQ(base_->Prepare(), nullptr);
  EXPECT_EQ(Line(H("skip", TypeDir, mode::kDir | 0755)), "");
  EXPECT_EQ(Line(H("a/skip/b", TypeReg, 0644)), "");
  // A pattern matches a whole path component, so "skip" does not remove "skipnot".
  EXPECT_EQ(Line(H("skipnot", TypeReg, 0644), false), "skipnot\n");
}

}  // namespace
}  // namespace xoq::xoqarc
