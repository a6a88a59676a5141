/*
 * Checks how a record takes its sort key from a file's name, and how CountCodePoints treats valid
 * and malformed UTF-8. Two stub files drive the first part: one copies its name up to the buffer's
 * length, the other reports a count no valid copy can have.
 */
#include "pkgs/xoqlist/output/element.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pkgs/xoqlist/output/element_pool.h"

namespace xoq::xoqlist::output {
namespace {

class NameOnly final : public NameCopyingFile {
 public:
  explicit NameOnly(std::string n) : name_(std::move(n)) {}
  std::size_t CopyName(char* buf, std::size_t len) const override {
    std::size_t n = std::min(len, name_.size());
    std::memcpy(buf, name_.data(), n);
    return n;
  }

 private:
  std::string name_;
};

TEST(ElementTest, LongNamesAreKeyedByTheirFirst255Bytes) {
  ElementInfo* e = ElementInfoPool::Get();
  std::string name(300, 'x');
  // Index 254 is the last byte kept and 299 lies past the cut, so a key one byte short would lose
  // the 'A'.
  name[254] = 'A';
  name[299] = 'Z';
  e->text = "line\n";
  e->LoadFilename(NameOnly(name));
  EXPECT_EQ(e->SortingKey().size(), 255u);
  EXPECT_EQ(e->SortingKey(), name.substr(0, 255));
  EXPECT_EQ(e->Rendered(), "line\n");
  EXPECT_EQ(e->CollationKey(), "");

  e->text = "other\n";  // old contents do not leak through
  e->LoadFilename(NameOnly("short"));
  EXPECT_EQ(e->SortingKey(), "short");
  EXPECT_EQ(e->Rendered(), "other\n");
  e->text.clear();
  e->LoadFilename(NameOnly(""));
  EXPECT_EQ(e->SortingKey(), "");
  e->Release();
}

class LyingName final : public NameCopyingFile {
 public:
  std::size_t CopyName(char*, std::size_t) const override { return 256; }
};

TEST(ElementDeathTest, ACopyCountAbove255IsAProgrammingError) {
  // This style runs the test binary again for the child instead of carrying on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ElementInfo e;
  EXPECT_DEATH(e.LoadFilename(LyingName()), "filename is too long - 256");
}

// The long case is 18 bytes with one two-byte character at offset 8, hence 17. In the nine-byte
// case that character straddles offsets 7 and 8, hence 8.
TEST(ElementTest, CountCodePoints) {
  struct Case {
    std::string s;
    int want;
  } cases[] = {
      {"", 0},
      {"root", 4},
      {"j\xc3\xbcrgen", 6},            // jürgen
      {"\xe6\x97\xa5\xe6\x9c\xac", 2},  // two CJK characters
      {"\xf0\x9f\x98\x80", 1},
      {"a\xff" "b", 3},                 // an invalid byte counts as one
      {"\xe2\x82", 2},                  // truncated sequence: each byte
      {"\x80\x80", 2},
      {"abcdefgh\xc3\xbcijklmnop", 17},  // across the eight-byte steps
      {"abcdefg\xff", 8},
      {"abcdefg\xc3\xbc", 8},
      {"0123456789012345678901234", 25},
  };
  for (const Case& c : cases) EXPECT_EQ(CountCodePoints(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace xoq::xoqlist::output
