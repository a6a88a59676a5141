/*
 * Checks splitName against a table of names built to sit on or just beyond its limits: 100 bytes
 * for the name, 155 for the prefix, 256 in total. Each row gives either the two expected parts or
 * the expected error text.
 */
#include "pkgs/xoqarc/split_name.h"

#include <gtest/gtest.h>

#include <string>

namespace xoq::xoqarc {
namespace {

std::string Rep(char c, std::size_t n) { return std::string(n, c); }

TEST(SplitName, Table) {
  // Both texts are compared literally, so rewording an error in splitName fails this test.
  const char* kLong = "file name is too long (max 256); not dumped";
  const char* kUnsplittable = "file name is too long (cannot be split); not dumped";
  struct Case {
    const char* what;
    std::string name;
    std::string prefix, rest;  // expected parts
    const char* err;
  };
  // In the row with two slashes, the name has 113 bytes and slashes at 1 and 52. The later one
  // wins and leaves 60 bytes; splitting at 1 would leave 111, too many for the name field. A slash
  // at 160 is outside the 156 bytes searched, so that row cannot be split.
  const Case cases[] = {
      {"100 bytes whole", Rep('a', 100), "", Rep('a', 100), nullptr},
      {"101, slash at 50", Rep('a', 50) + "/" + Rep('b', 50), Rep('a', 50), Rep('b', 50), nullptr},
      {"the last slash in the first 156", "x/" + Rep('a', 50) + "/" + Rep('b', 60), "x/" + Rep('a', 50), Rep('b', 60),
       nullptr},
      {"prefix of 155", Rep('a', 155) + "/" + Rep('b', 100), Rep('a', 155), Rep('b', 100), nullptr},
      {"256 bytes", Rep('a', 155) + "/" + Rep('b', 100), Rep('a', 155), Rep('b', 100), nullptr},
      {"257 bytes", Rep('a', 156) + "/" + Rep('b', 100), "", "", kLong},
      {"only slash after 156", Rep('a', 160) + "/" + Rep('b', 39), "", "", kUnsplittable},
      {"rest over 100", Rep('a', 20) + "/" + Rep('b', 101), "", "", kUnsplittable},
      {"no slash", Rep('a', 120), "", "", kUnsplittable},
      // A directory's name ends in "/": the split is at the slash before it.
      {"ends in slash", Rep('a', 50) + "/" + Rep('b', 60) + "/", Rep('a', 50), Rep('b', 60) + "/", nullptr},
      {"ends in slash, no other", Rep('a', 120) + "/", "", "", kUnsplittable},
      {"longer, ends in slash", Rep('a', 100) + "/" + Rep('b', 60) + "/", Rep('a', 100), Rep('b', 60) + "/", nullptr},
      // An empty prefix would drop the leading slash on reading.
      {"leading slash only", "/" + Rep('b', 100), "", "", kUnsplittable},
  };
  for (const Case& c : cases) {
    Result<SplitNameResult> r = splitName(c.name);
    if (c.err) {
      EXPECT_EQ(ErrorText(r.err), c.err) << c.what;
      // A failed split has no parts to compare.
      continue;
    }
    ASSERT_EQ(r.err, nullptr) << c.what << ": " << ErrorText(r.err);
    EXPECT_EQ(r.value.prefix, c.prefix) << c.what;
    EXPECT_EQ(r.value.name, c.rest) << c.what;
  }
}

}  // namespace
}  // namespace xoq::xoqarc
