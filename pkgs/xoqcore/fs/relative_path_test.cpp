/*
 * Tests the clean-path check against a table of accepted and refused spellings, and the splitter
 * on one and three components.
 */
#include "pkgs/xoqcore/fs/relative_path.h"

#include <gtest/gtest.h>

#include <string>

namespace xoq {
namespace {

TEST(RelativePath, CleanOrNot) {
  struct Case {
    // An owning string with an explicit length keeps all three bytes of the NUL case; built from
    // the bare literal it would end at "a", which is clean.
    std::string path;
    bool clean;
  };
  const Case cases[] = {
      {"a", true},
      {"a/b/c", true},
      {"..a/b.", true},  // dots inside a name are plain characters
      {"...", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {"a/..", false},
      {"../a", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCleanRelativePath(c.path), c.clean) << "[" << c.path << "]";
}

TEST(RelativePath, Split) {
  EXPECT_EQ(SplitCleanRelativePath("a"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(SplitCleanRelativePath("a/bb/c"), (std::vector<std::string_view>{"a", "bb", "c"}));
}

}  // namespace
}  // namespace xoq
