/*
 * Feeds whole descriptions to ParseTreeDescription and compares the items, so splitting, body and
 * attributes are exercised together and nothing is written to disk. Valid text goes through Parse,
 * which expects success; the last test calls the parser itself because it expects errors.
 */
#include "testsupport/tree/tree_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xoq::testsupport {
namespace {

// A parse error is recorded as a failure but does not stop the test, so callers assert the item
// count before they index the result.
std::vector<TreeItem> Parse(const std::string& d) {
  Result<std::vector<TreeItem>> r = ParseTreeDescription(d);
  EXPECT_TRUE(r.ok()) << d << ": " << ErrorText(r.err);
  return r.value;
}

TEST(TreeDescriptionTest, KindsOfEntries) {
  auto items = Parse("a/b/ a/f=hello /a/l->../x p| top h=>a/f\n s[socket] c[char=1:3] k[block=7:0]");
  ASSERT_EQ(items.size(), 9u);
  struct Want {
    std::string path;
    XOQType type;
    std::string data;
  };
  const Want want[] = {
      {"a/b", XOQType::kDirectory, ""},  {"a/f", XOQType::kRegular, "hello"}, {"a/l", XOQType::kSymlink, "../x"},
      {"p", XOQType::kNamedPipe, ""},    {"top", XOQType::kRegular, ""},      {"h", XOQType::kRegular, "a/f"},
      {"s", XOQType::kSocket, ""},       {"c", XOQType::kCharacter, ""},      {"k", XOQType::kBlock, ""},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].path, want[i].path) << i;
    EXPECT_EQ(items[i].type, want[i].type) << i;
    EXPECT_EQ(items[i].data, want[i].data) << i;
  }
  EXPECT_TRUE(items[5].hard_link);
  EXPECT_EQ(items[7].major, 1u);
  EXPECT_EQ(items[7].minor, 3u);
  EXPECT_EQ(items[8].major, 7u);
}

TEST(TreeDescriptionTest, QuotesMakeBlanksAndOperatorsLiteral) {
  // The quoted parts of 'd ir'/'in side' join around a plain slash into one path. The blank after
  // \xfe also ends the hex escape.
  auto items = Parse("'sp ace'='hello world' 'x=y->z|' 'd ir'/'in side' bad\xff\xfe 'l k'->'t a' '[b]'");
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].path, "sp ace");
  EXPECT_EQ(items[0].data, "hello world");
  EXPECT_EQ(items[1].path, "x=y->z|");
  EXPECT_EQ(items[1].type, XOQType::kRegular);
  EXPECT_EQ(items[2].path, "d ir/in side");
  EXPECT_EQ(items[3].path, "bad\xff\xfe");
  EXPECT_EQ(items[4].data, "t a");
  EXPECT_EQ(items[5].path, "[b]");
}

TEST(TreeDescriptionTest, Attributes) {
  auto items = Parse("d/[0700,65534:100] s[4755] t/[1777 age=2y] f=x[age=90s] g[age=3d,size=5] ./[0711] n[age=7]");
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].mode, 0700u);
  EXPECT_EQ(items[0].uid, 65534u);
  EXPECT_EQ(items[0].gid, 100u);
  EXPECT_EQ(items[1].mode, 04755u);
  EXPECT_EQ(items[2].mode, 01777u);
  // Two years are 2 * 31536000 = 63072000 seconds; this item separates its attributes with a
  // blank, the first one with a comma.
  EXPECT_EQ(items[2].age_seconds, 2 * 365 * 86400);
  EXPECT_EQ(items[3].data, "x");
  EXPECT_EQ(items[3].age_seconds, 90);
  EXPECT_EQ(items[4].data, "xxxxx");
  EXPECT_EQ(items[4].age_seconds, 3 * 86400);
  // The root itself takes attributes.
  EXPECT_EQ(items[5].path, "");
  EXPECT_EQ(items[5].type, XOQType::kDirectory);
  EXPECT_EQ(items[6].age_seconds, 7);
  EXPECT_FALSE(items[6].mode);
}

TEST(TreeDescriptionTest, MistakesAreErrorsNamingTheItem) {
  // f[0644 fails in SplitItems, f[0644]=x on brackets left in the body, and d/ h=>d only once the
  // link's target is looked up.
  const char* bad[] = {
      "'open",          "f[0644",     "f]",          "f[bogus]",      "a/../b",   "l->",
      "h=>",            "h=>a[0644]", "f=x[socket]", "d/[char=1:3]", "l->t[size=3]", "d/ h=>d",
      "f[0644]=x",      "f[age=3w]",
  };
  for (const char* d : bad) {
    Result<std::vector<TreeItem>> r = ParseTreeDescription(d);
    EXPECT_FALSE(r.ok()) << d;
    // Checks the prefix that every error built by the parser starts with, not the wording after
    // it.
    EXPECT_NE(ErrorText(r.err).find("tree description"), std::string::npos) << ErrorText(r.err);
  }
}

}  // namespace
}  // namespace xoq::testsupport
