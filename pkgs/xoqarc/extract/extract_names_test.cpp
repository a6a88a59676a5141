/*
 * Checks the name functions with fixed strings, mostly as tables of input and expected result. The
 * rows pair spellings that must fall together, such as "d" and "./d", with near misses that must
 * stay apart, such as ".." as a whole part and "..b" as an ordinary name. A failing row prints its
 * input, so it can be found in the table.
 */
#include "pkgs/xoqarc/extract/extract_names.h"

#include <gtest/gtest.h>

namespace xoq::xoqarc {
namespace {

TEST(SplitMemberPath, OneDestinationPerPath) {
  struct Row {
    const char* name;
    const char* dest;
    bool dotdot;
    const char* prefix;
  };
  const Row rows[] = {
      {"d", "d", false, ""},
      {"d/", "d", false, ""},  // "d/" and "d" share a record
      {"./d", "d", false, ""},
      {"././d//", "d", false, ""},
      {"a//b/./c/", "a/b/c", false, ""},
      {"/abs/x", "abs/x", false, "/"},
      {"///abs", "abs", false, "///"},
      {"./", "", false, ""},  // the destination itself
      {"/", "", false, "/"},
      {"../x", "x", true, "../"},
      {"a/../b", "b", true, "a/../"},
      {"..", "..", true, ""},
      {"a/..", "a/..", true, ""},
      {"a/../", "", true, "a/.."},
      {"x../y", "y", true, "x../"},  // the removed prefix holds ".."
      {"a..b/c", "a..b/c", false, ""},
  };
  for (const Row& r : rows) {
    MemberPath p = SplitMemberPath(r.name);
    // The destination of a refused name is not compared, so the dest column of rows with dotdot
    // set is not checked.
    if (!r.dotdot) EXPECT_EQ(p.dest, r.dest) << r.name;
    EXPECT_EQ(p.dotdot, r.dotdot) << r.name;
    EXPECT_EQ(p.prefix, r.prefix) << r.name;
  }
}

TEST(DestinationPath, Parts) {
  EXPECT_EQ(DirPart("a/b/c"), "a/b");
  EXPECT_EQ(DirPart("c"), "");
  EXPECT_EQ(BasePart("a/b/c"), "c");
  EXPECT_EQ(BasePart("c"), "c");
  EXPECT_EQ(PathParts("a/b/c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(PathParts("").empty());
  EXPECT_TRUE(HasDotDotPart("a/../b"));
  EXPECT_FALSE(HasDotDotPart("a/..b/c"));
}

TEST(IsUnsafeLinkTarget, Table) {
  struct Row {
    const char* target;
    bool unsafe;
  };
  const Row rows[] = {{"/etc", true},  {"../x", true}, {"a/..", true},   {"a/../b", true}, {"..", true},
                      {"x", false},    {"a/b", false}, {"..x", false},   {"x..", false},   {".", false},
                      {"a/..b", false}, {"", false}};
  // The rule goes by the text and resolves nothing: "a/../b" counts as unsafe although it leads
  // back to "b".
  for (const Row& r : rows) EXPECT_EQ(IsUnsafeLinkTarget(r.target), r.unsafe) << r.target;
}

}  // namespace
}  // namespace xoq::xoqarc
