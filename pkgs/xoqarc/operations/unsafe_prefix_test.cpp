/*
 * Checks the prefix removal in three ways: fixed names with known splits, random names compared
 * with a regular expression that states the same rule, and the text captured from standard error.
 */
#include "pkgs/xoqarc/operations/unsafe_prefix.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqarc {
namespace {

TEST(UnsafePrefixTest, Table) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* rest;
  };
  // "x../y" shows that ".." need not be a whole path component. "a/..//" and "a/..//b" differ
  // because only a name ending in the slashes leaves its last "/" out of the prefix.
  const Case cases[] = {
      {"/etc/passwd", "/", "etc/passwd"},
      {"../../x", "../../", "x"},
      {"a/../b", "a/../", "b"},
      {"x../y", "x../", "y"},
      {"a/../", "a/..", "."},
      {"/", "/", "."},
      {"a/b", "", "a/b"},
      {"..", "", ".."},
      {"a/..", "", "a/.."},
      {"a..b/c", "", "a..b/c"},
      {"///x", "///", "x"},
      {"a/..//", "a/../", "."},
      {"a/..//b", "a/..//", "b"},
      {"../a/../b/c", "../a/../", "b/c"},
      {"/../x", "/../", "x"},
      {"", "", ""},
      // A newline is an ordinary byte: it must not hide a "../".
      {"a\n/../../x", "a\n/../../", "x"},
      {"/a\nb", "/", "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnsafePrefixSplit s = GetPathWithoutUnsafePrefixes(c.name);
    EXPECT_EQ(s.prefix, c.prefix);
    EXPECT_EQ(s.rest, c.rest);
  }
}

// The rule is that of the pattern ^((.*\.\./*)(/$)|((.*\.\.)?/+))(.*) with
// leftmost-first alternatives and greedy repetitions, "." matching every
// byte: compare with a backtracking engine on random names.
TEST(UnsafePrefixTest, AgreesWithThePatternOnRandomNames) {
  const std::regex pattern(R"(^(([\s\S]*\.\./*)(/$)|(([\s\S]*\.\.)?/+))([\s\S]*))");
  std::mt19937 rng(11);
  // Dots and slashes are listed twice so that "../" turns up often in names of at most nine bytes.
  // The fixed seed makes a failure repeatable.
  const char alphabet[] = {'.', '.', '/', '/', 'a', '\n'};
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    for (int n = rng() % 10; n > 0; --n) name.push_back(alphabet[rng() % sizeof alphabet]);
    std::smatch m;
    std::string prefix, rest = name;
    if (std::regex_search(name, m, pattern)) {
      // Group 4 is set by the second alternative. Otherwise group 2 is the prefix, without the
      // final "/" that group 3 took: "a/..//" gives "a/../".
      prefix = m[4].length() > 0 ? m[4].str() : m[2].str();
      rest = m[6].length() > 0 ? m[6].str() : ".";
    }
    UnsafePrefixSplit s = GetPathWithoutUnsafePrefixes(name);
    ASSERT_EQ(s.prefix, prefix) << "name '" << name << "'";
    ASSERT_EQ(s.rest, rest) << "name '" << name << "'";
  }
}

TEST(UnsafePrefixTest, PrintsEachNoticeOnce) {
  testsupport::OutputCapture cap(testsupport::OutputCapture::kStderrOnly);
  // The names differ but the removed prefix is "/" each time, so the three calls share one message
  // text and print one line.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetPathWithoutUnsafePrefixesAndPrintMessage("/abs" + std::to_string(i), PrefixKind::kMemberNames),
              "abs" + std::to_string(i));
  }
  EXPECT_EQ(GetPathWithoutUnsafePrefixesAndPrintMessage("/t", PrefixKind::kHardLinkTargets), "t");
  EXPECT_EQ(GetPathWithoutUnsafePrefixesAndPrintMessage("safe", PrefixKind::kMemberNames), "safe");
  cap.Stop();
  EXPECT_EQ(cap.Err(),
            "xoqarc: Removing leading `/' from member names\n"
            "xoqarc: Removing leading `/' from hard link targets\n");
}

}  // namespace
}  // namespace xoq::xoqarc
