/*
 * Runs Match over tables of pattern, name, flags and expected result. RunCases walks a table and
 * reports each mismatch, and the tests group the tables by wildcards, brackets, escapes and flags.
 * The cases are independent of one another, so a row can be added anywhere in its table.
 */
#include "pkgs/xoqcore/common/match.h"

#include <gtest/gtest.h>

#include <string>

namespace xoq {
namespace {

// One table row. The flags are kMatch bits joined with "|", and 0 means plain matching.
struct Case {
  std::string pattern;
  std::string name;
  int flags;
  bool want;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one bad row does not hide the rows after it. Flags print as a
    // decimal sum: path name with leading dir shows as 10.
    EXPECT_EQ(Match(c.pattern, c.name, c.flags), c.want)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\" flags " << c.flags;
  }
}

TEST(MatchTest, WildcardsWithoutFlags) {
  // A star tries the rest of the pattern at each remaining tail of the name. For "*a" on "aaaa"
  // the first three tails leave letters over and the last one, "a", fits. An empty name has no
  // tail to try, so "*?" fails on it.
  RunCases({
      {"*", "", 0, true},
      {"*", "anything/at/all", 0, true},
      {"*", ".profile", 0, true},
      {"*.c", "a.c", 0, true},
      {"*.c", ".c", 0, true},
      {"*.c", "a.h", 0, false},
      {"*.c", "a.c.h", 0, false},
      {"a*b*c", "aXbYc", 0, true},
      {"a*b*c", "abc", 0, true},
      {"a*b*c", "aXbY", 0, false},
      {"a**b", "ab", 0, true},
      {"*a", "aaaa", 0, true},
      {"?", "/", 0, true},
      {"?", "", 0, false},
      {"??", "a", 0, false},
      {"a?c", "abc", 0, true},
      {"*?", "", 0, false},
      {"", "", 0, true},
      {"", "a", 0, false},
      {"abc", "abc", 0, true},
      {"abc", "abcd", 0, false},
      {"abc", "ABC", 0, false},
  });
}

TEST(MatchTest, BracketExpressions) {
  // The outcome depends on how the bracket ends. In "[]]" the first "]" closes an empty set, so
  // "[" is literal and the name must be "[]]". In "[\\]" the backslash leaves only "]", too little
  // for a member and a close, so the match fails outright. Ranges compare code points: U+00E9 lies
  // between U+00E0 and U+00FF.
  RunCases({
      {"[a-c]", "b", 0, true},
      {"[a-c]", "d", 0, false},
      {"[!a-c]", "d", 0, true},
      {"[!a-c]", "b", 0, false},
      {"[^a-c]", "d", 0, true},
      {"[abc]", "c", 0, true},
      {"[abc]", "", 0, false},
      {"[a-]", "-", 0, true},   // "-" before "]" is a member
      {"[a-]", "a", 0, true},
      {"[]", "[]", 0, true},    // empty pair: a literal "["
      {"[]", "a", 0, false},
      {"[]]", "]", 0, false},   // "[]" is literal, then "]"
      {"[]]", "[]]", 0, true},
      {"[!]", "!", 0, false},   // matches nothing at all
      {"[!]", "[!]", 0, false},
      {"[!]", "a", 0, false},
      {"[ab", "[ab", 0, true},  // unclosed: literal
      {"[ab", "a", 0, false},
      {"[ab", "[", 0, false},
      {"x[", "x[", 0, false},   // nothing after "[": no match at all
      {"[\\]]", "]", 0, true},  // escaped member
      {"[\\!a]", "!", 0, true},
      {"[a\\-c]", "-", 0, true},  // escaped "-" is a member, not a range
      {"[a\\-c]", "b", 0, false},
      {"[a-\\c]", "b", 0, true},  // escaped range end
      {"[\\]", "]", 0, false},    // the escape leaves too little pattern
      {"[\\]", "\\", 0, false},
      {"[a-c]x", "bx", 0, true},
      {"[a-c]x", "by", 0, false},
      {"[*]", "*", 0, true},
      {"[*]", "a", 0, false},
      {"[\xc3\xa9]", "\xc3\xa9", 0, true},  // one character, two bytes
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", 0, true},
      {"?", "\xc3\xa9", 0, true},
      {"??", "\xc3\xa9", 0, false},
      {"?", "\xff", 0, true},       // a stray byte is one character
      {"\xfe", "\xff", 0, false},   // and different stray bytes differ
      {"\xff", "\xff", 0, true},
  });
}

TEST(MatchTest, Escapes) {
  // With kMatchNoEscape the backslash is plain text: in "\\*" it matches itself and the star then
  // takes the "x". In "[\\]" it becomes an ordinary member and the "]" closes the set, whereas
  // without the flag the same bracket fails.
  RunCases({
      {"\\*", "*", 0, true},
      {"\\*", "a", 0, false},
      {"\\?", "?", 0, true},
      {"\\?", "a", 0, false},
      {"a\\", "a\\", 0, true},   // a trailing backslash stands for itself
      {"a\\", "a", 0, false},
      {"\\a", "a", 0, true},
      {"\\*", "\\*", kMatchNoEscape, true},
      {"\\*", "*", kMatchNoEscape, false},
      {"\\*", "\\x", kMatchNoEscape, true},
      {"[\\]", "\\", kMatchNoEscape, true},
  });
}

TEST(MatchTest, PathNamePeriodLeadingDirCaseFold) {
  RunCases({
      {"*", "a/b", kMatchPathName, false},
      {"*/b", "a/b", kMatchPathName, true},
      {"*/b", "a/c", kMatchPathName, false},
      {"*/b", "ab", kMatchPathName, false},
      {"a*", "ab/c", kMatchPathName, false},
      {"a*", "ab/c", kMatchPathName | kMatchLeadingDir, true},
      {"a", "a/b", kMatchLeadingDir, true},
      {"a", "ab", kMatchLeadingDir, false},
      {"?", "/", kMatchPathName, false},
      {"[/]", "/", kMatchPathName, false},
      {"a*c", "ab/c", kMatchPathName, false},
      {"a*c", "ab/c", 0, true},
      {"*", ".profile", kMatchPeriod, false},
      {".*", ".profile", kMatchPeriod, true},
      {"?profile", ".profile", kMatchPeriod, false},
      {"a?b", "a.b", kMatchPeriod, true},
      {"*/?x", "a/.x", kMatchPathName | kMatchPeriod, false},
      {"*/*", "a/.x", kMatchPathName | kMatchPeriod, false},
      {"*/.x", "a/.x", kMatchPathName | kMatchPeriod, true},
      {"a*", "a.b", kMatchPeriod, true},  // not a leading period
      {"ABC", "abc", kMatchCaseFold, true},
      {"[A-C]", "b", kMatchCaseFold, true},
      {"[B]", "b", kMatchCaseFold, true},
      {"\xc3\x89", "\xc3\xa9", kMatchCaseFold, true},  // É and é
  });
}

}  // namespace
}  // namespace xoq
