/*
 * Tests of the option parser: grouping, values, lists, integers, the order of given options, error
 * texts and the help and version output. Most go through Program, a sample set of options bound to
 * its own members, whose output is caught in strings. Values stay set from one parse to the next,
 * so cases that must not affect each other each build a new Program or FlagSet. Registration
 * mistakes end the process and are run as death tests.
 */
#include "pkgs/xoqcore/cmdline/flag_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace xoq::cmdline {
namespace {

using Args = std::vector<std::string>;

// A program with the option kinds the suite uses: switches with letters,
// a one-letter long name, an option whose value may be left out, an archive
// file letter that takes a value, lists and integers.
struct Program {
  FlagSet fs{"prog"};
  bool recursive = false, all = false, l = false, create = false, verbose = false;
  std::string zero, file;
  std::vector<std::string> special, ignore;
  int64_t conns = 0, signed_num = 0;
  uint64_t block = 0;
  std::string out, err;

  // The options keep pointers to the members above and the sinks capture this, so a Program must
  // stay where it was built; the deleted copy of FlagSet ensures that.
  Program() {
    fs.AddHelpAndVersion();
    fs.Bool(&recursive, "recursive", 'R', false, "recurse");
    fs.Bool(&all, "all", 'a', false, "all");
    fs.Bool(&l, "l", 'l', false, "long");
    fs.Bool(&create, "create", 'c', false, "create");
    fs.Bool(&verbose, "verbose", 'v', false, "verbose");
    fs.String(&file, "file", 'f', "", "archive");
    fs.String(&zero, "zero", 0, "\n", "separator");
    // The length is spelled out because a "\0" literal would turn into an empty string.
    fs.SetNoValue("zero", std::string(1, '\0'));
    fs.Uint64(&block, "block-size", 0, 1024, "block size");
    fs.Int64(&signed_num, "offset", 0, 0, "signed");
    fs.Int64(&conns, "xoq-experimental-n-connections", 0, 8, "conns");
    // Shares conns with the option before it. Both defaults are 8, so the order of registration
    // does not show.
    fs.Int64(&conns, "max-connections", 0, 8, "conns");
    fs.StringSlice(&special, "special-dir-paths", 0, {"/default"}, "special");
    fs.StringArray(&ignore, "ignore", 'I', {}, "ignore");
    fs.SetUsage("Usage: prog [OPTION]... [FILE]...\n");
    fs.SetVersion("prog (Xoqsuite) 2.1.1\n\nnotice");
    fs.SetOutputForTest([this](std::string_view s) { out.append(s); }, [this](std::string_view s) { err.append(s); });
  }
  // Goes to ParseArgs, so nothing is printed and help and version are not acted on; tests of those
  // call fs.Parse.
  Error Parse(const Args& args) { return fs.ParseArgs(args); }
};

TEST(FlagSetTest, GroupedShorthandsAndAttachedValues) {
  struct Case {
    Args args;
    std::string file;
    Args operands;
  };
  const Case cases[] = {
      {{"-cvf", "a.tar", "dir"}, "a.tar", {"dir"}},
      {{"-cvfa.tar", "dir"}, "a.tar", {"dir"}},
      {{"-fa.tar"}, "a.tar", {}},
      {{"-cfv", "x"}, "v", {"x"}},  // a value letter inside a group takes the rest of it
      {{"-f", "-x"}, "-x", {}},  // the next word is a value even when it looks like an option
      {{"-f=a.tar"}, "a.tar", {}},
      {{"--file=a=b"}, "a=b", {}},
      {{"--file", "a.tar", "x", "--create", "y"}, "a.tar", {"x", "y"}},
      {{"--file="}, "", {}},
  };
  for (const Case& c : cases) {
    // A new Program for each case, since a file name set by one would still be there in the next.
    Program p;
    ASSERT_EQ(p.Parse(c.args), nullptr) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(p.file, c.file);
    EXPECT_EQ(p.fs.Operands(), c.operands);
  }
  // The table looks only at the file and the operands; this part checks that the switches in front
  // of f were set as well.
  Program p;
  ASSERT_EQ(p.Parse({"-cvf", "a.tar"}), nullptr);
  EXPECT_TRUE(p.create);
  EXPECT_TRUE(p.verbose);
  EXPECT_TRUE(p.fs.Changed("file"));
  EXPECT_FALSE(p.fs.Changed("all"));
}

TEST(FlagSetTest, SwitchesAndOneLetterLongNames) {
  Program p;
  // With two dashes "l" is looked up as a long name, with one it would be a letter.
  ASSERT_EQ(p.Parse({"--l", "-Ra", "x"}), nullptr);
  EXPECT_TRUE(p.l);
  EXPECT_TRUE(p.recursive);
  EXPECT_TRUE(p.all);
  EXPECT_EQ(p.fs.Operands(), Args{"x"});

  Program q;
  // The later --recursive overrides -R=false, and the word after it ends up as an operand.
  ASSERT_EQ(q.Parse({"--all=false", "-R=false", "--l=true", "--recursive", "false"}), nullptr);
  EXPECT_FALSE(q.all);
  EXPECT_TRUE(q.recursive);  // a switch never takes the next word
  EXPECT_TRUE(q.l);
  EXPECT_EQ(q.fs.Operands(), Args{"false"});
  EXPECT_TRUE(q.fs.Changed("all"));  // given, even though its value equals the default
}

TEST(FlagSetTest, SecondShorthandSetsTheSameOption) {
  struct Case {
    Args args;
    bool recursive, force;
    std::vector<std::string> given;  // VisitGiven's long names
  };
  const Case cases[] = {
      {{"-r"}, true, false, {"recursive"}},
      {{"-R"}, true, false, {"recursive"}},
      {{"-rf"}, true, true, {"recursive", "force"}},
      {{"-fR"}, true, true, {"force", "recursive"}},
      {{"-rR"}, true, false, {"recursive"}},  // one option, however many letters
      {{"-R=false"}, false, false, {"recursive"}},
      {{"--recursive"}, true, false, {"recursive"}},
      {{}, false, false, {}},
  };
  for (const Case& c : cases) {
    // Built here rather than with Program, where R is already the first letter of the option.
    FlagSet fs("rm");
    bool recursive = false, force = false;
    fs.Bool(&recursive, "recursive", 'r', false, "");
    fs.AddShorthand("recursive", 'R');
    fs.Bool(&force, "force", 'f', false, "");
    ASSERT_EQ(fs.ParseArgs(c.args), nullptr) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(recursive, c.recursive) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(force, c.force);
    std::vector<std::string> given;
    fs.VisitGiven([&](const Flag& f) { given.push_back(f.name); });
    EXPECT_EQ(given, c.given);
    // The name appears in the expected list at most once, so this ties Changed to what VisitGiven
    // reported.
    EXPECT_EQ(fs.Changed("recursive"), std::count(c.given.begin(), c.given.end(), "recursive") == 1);
    // Both lookups must give the very same Flag, not two equal ones.
    EXPECT_EQ(fs.LookupShorthand('R'), fs.Lookup("recursive"));
  }
  // A value-taking option keeps its syntax under either letter.
  FlagSet fs("x");
  std::string file;
  fs.String(&file, "file", 'f', "", "");
  fs.AddShorthand("file", 'F');
  ASSERT_EQ(fs.ParseArgs({"-Fa.tar"}), nullptr);
  EXPECT_EQ(file, "a.tar");
  EXPECT_TRUE(fs.ShorthandTakesValue('F'));
}

TEST(FlagSetTest, ValueThatMayBeLeftOut) {
  Program p;
  // The default is in the variable from registration on, before anything is parsed.
  EXPECT_EQ(p.zero, "\n");
  // Bare --zero takes its own value, a single NUL byte, and leaves "dir" as an operand.
  ASSERT_EQ(p.Parse({"--zero", "dir"}), nullptr);
  EXPECT_EQ(p.zero, std::string(1, '\0'));
  EXPECT_EQ(p.fs.Operands(), Args{"dir"});

  Program q;
  ASSERT_EQ(q.Parse({"--zero=;", "dir"}), nullptr);
  EXPECT_EQ(q.zero, ";");
  EXPECT_EQ(q.fs.Operands(), Args{"dir"});

  Program r;
  ASSERT_EQ(r.Parse({"dir"}), nullptr);
  EXPECT_EQ(r.zero, "\n");
  EXPECT_FALSE(r.fs.Changed("zero"));
}

TEST(FlagSetTest, LetterWithANoValueValue) {
  FlagSet fs;
  std::string sparse;
  bool verbose = false;
  fs.String(&sparse, "sparse", 'S', "auto", "");
  fs.SetNoValue("sparse", "always");
  fs.Bool(&verbose, "verbose", 'v', false, "");
  ASSERT_EQ(fs.ParseArgs({"-Sv", "x"}), nullptr);  // takes its own value, the group goes on
  EXPECT_EQ(sparse, "always");
  EXPECT_TRUE(verbose);
  EXPECT_EQ(fs.Operands(), Args{"x"});
  // A second parse on the same set: the new value replaces "always".
  ASSERT_EQ(fs.ParseArgs({"-S=never"}), nullptr);
  EXPECT_EQ(sparse, "never");
  // False although "-S=never" works, because the question is whether the letter takes the next
  // word.
  EXPECT_FALSE(fs.ShorthandTakesValue('S'));
  // Set runs the same closure as the command line does.
  EXPECT_EQ(fs.Set("sparse", "auto"), nullptr);
  EXPECT_EQ(sparse, "auto");
  EXPECT_EQ(ErrorText(fs.Set("nope", "1")), "unknown option: --nope");
}

TEST(FlagSetTest, ListsReplaceTheDefaultThenAppend) {
  Program p;
  EXPECT_EQ(p.special, Args{"/default"});
  // The first use drops "/default" and splits into two items, the second appends "/c". The comma
  // in "x,y" survives because ignore is a StringArray.
  ASSERT_EQ(p.Parse({"--special-dir-paths=/a,/b", "--special-dir-paths", "/c", "-I", "x,y", "--ignore=*.o"}), nullptr);
  EXPECT_EQ(p.special, (Args{"/a", "/b", "/c"}));
  EXPECT_EQ(p.ignore, (Args{"x,y", "*.o"}));

  Program q;
  // An empty value still counts as the first use: it clears the default and adds nothing.
  ASSERT_EQ(q.Parse({"--special-dir-paths="}), nullptr);
  EXPECT_TRUE(q.special.empty());
}

TEST(FlagSetTest, IntegerForms) {
  struct Case {
    std::string text;
    bool ok;
    int64_t value;
  };
  // Signs come off before the prefix is read, so "-0x10" is -16. "08" fails because the leading
  // zero makes it octal, "0x" because no digits follow, and "12k" and " 1" because of a foreign
  // character.
  const Case signed_cases[] = {
      {"10", true, 10},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"0o17", true, 15},
      {"017", true, 15},
      {"0b101", true, 5},
      {"0", true, 0},
      {"-12", true, -12},
      {"+12", true, 12},
      {"-0x10", true, -16},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"12k", false, 0},
      {"08", false, 0},
      {"0x", false, 0},
      {"0b2", false, 0},
      {" 1", false, 0},
  };
  for (const Case& c : signed_cases) {
    Result<int64_t> r = ParseInt64(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // A failed parse carries no value worth comparing.
    if (c.ok) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
  // The largest 64-bit value passes; one more overflows.
  EXPECT_EQ(ParseUint64("18446744073709551615").value, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(ParseUint64("18446744073709551616").ok());
  EXPECT_FALSE(ParseUint64("-1").ok());
  EXPECT_FALSE(ParseUint64("+1").ok());

  Program p;
  // "-5" starts with a dash but follows an option that needs a value, so it is taken as that
  // value.
  ASSERT_EQ(p.Parse({"--block-size=0x400", "--offset", "-5"}), nullptr);
  EXPECT_EQ(p.block, 1024u);
  EXPECT_EQ(p.signed_num, -5);
}

TEST(FlagSetTest, TwoOptionsOneVariableLaterWins) {
  Program p;
  EXPECT_EQ(p.conns, 8);
  // Both closures write the same variable, so the option further right decides, whichever was
  // registered first.
  ASSERT_EQ(p.Parse({"--max-connections=3", "--xoq-experimental-n-connections=5"}), nullptr);
  EXPECT_EQ(p.conns, 5);
  Program q;
  ASSERT_EQ(q.Parse({"--xoq-experimental-n-connections=5", "--max-connections=3"}), nullptr);
  EXPECT_EQ(q.conns, 3);
  EXPECT_TRUE(q.fs.Changed("max-connections"));
  EXPECT_TRUE(q.fs.Changed("xoq-experimental-n-connections"));
}

TEST(FlagSetTest, VisitGivenInCommandLineOrderAndValueShorthands) {
  Program p;
  // The second -v adds no entry, "x" is an operand and "1" belongs to --block-size, which leaves
  // four names in order of first use.
  ASSERT_EQ(p.Parse({"--zero", "-v", "x", "--block-size", "1", "-v", "--all"}), nullptr);
  std::vector<std::string> seen;
  p.fs.VisitGiven([&](const Flag& f) { seen.push_back(f.name); });
  EXPECT_EQ(seen, (Args{"zero", "verbose", "block-size", "all"}));
  EXPECT_TRUE(p.fs.ShorthandTakesValue('f'));
  EXPECT_TRUE(p.fs.ShorthandTakesValue('I'));
  EXPECT_FALSE(p.fs.ShorthandTakesValue('v'));
  // No option has the letter q, and an unknown letter gives false instead of an error.
  EXPECT_FALSE(p.fs.ShorthandTakesValue('q'));
  EXPECT_EQ(p.fs.ShorthandsTakingValue(), "fI");
}

TEST(FlagSetTest, DoubleDashAndOperands) {
  Program p;
  // The first "--" ends the options, so -a stays unset and the second "--" is an ordinary operand.
  // A lone "-" is an operand even before that.
  ASSERT_EQ(p.Parse({"a", "-", "-R", "--", "-a", "--zero", "--"}), nullptr);
  EXPECT_TRUE(p.recursive);
  EXPECT_FALSE(p.all);
  EXPECT_EQ(p.fs.Operands(), (Args{"a", "-", "-a", "--zero", "--"}));
}

TEST(FlagSetTest, Errors) {
  struct Case {
    Args args;
    std::string message;
  };
  // Messages name the option as it was typed: "-a=maybe" reports -a, while "--all=maybe" reports
  // --all. An unknown letter is shown with its whole group only when it did not stand alone.
  const Case cases[] = {
      {{"--nope"}, "unknown option: --nope"},
      {{"--nope=1"}, "unknown option: --nope"},
      {{"-q"}, "unknown shorthand option: -q"},
      {{"-Rqa"}, "unknown shorthand option 'q' in -Rqa"},
      {{"--file"}, "option needs a value: --file"},
      {{"-cvf"}, "option needs a value: -f"},
      {{"---x"}, "bad option syntax: ---x"},
      {{"--=x"}, "bad option syntax: --=x"},
      {{"--block-size=12k"}, "invalid value \"12k\" for option --block-size: not an integer"},
      {{"--block-size", "-1"}, "invalid value \"-1\" for option --block-size: not an integer"},
      {{"--offset=99999999999999999999"},
       "invalid value \"99999999999999999999\" for option --offset: value out of range"},
      {{"--all=maybe"}, "invalid value \"maybe\" for option --all: not a boolean"},
      {{"-a=maybe"}, "invalid value \"maybe\" for option -a: not a boolean"},
  };
  for (const Case& c : cases) {
    Program p;
    Error err = p.Parse(c.args);
    ASSERT_NE(err, nullptr) << c.message;
    EXPECT_EQ(err->Message(), c.message);
  }
}

TEST(FlagSetTest, ParseReportsErrorsWithUsageOnStandardError) {
  Program p;
  Error err;
  // Calls fs.Parse directly, since that is the level that writes the message and usage and fills
  // err.
  EXPECT_EQ(p.fs.Parse({"--nope"}, &err), ParseOutcome::kFailed);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(p.err, "Error: unknown option: --nope\nUsage: prog [OPTION]... [FILE]...\n");
  EXPECT_EQ(p.out, "");
}

TEST(FlagSetTest, HelpAndVersion) {
  Program p;
  // The version is shown even though an operand was given too.
  EXPECT_EQ(p.fs.Parse({"--version", "x"}), ParseOutcome::kVersionShown);
  // The version text was set without a final newline, so one is added; the blank line inside it is
  // kept.
  EXPECT_EQ(p.out, "version prog (Xoqsuite) 2.1.1\n\nnotice\n");

  Program q;
  q.fs.SetHelp("the help\n");
  // Help wins although --version came first.
  EXPECT_EQ(q.fs.Parse({"--version", "--help"}), ParseOutcome::kHelpShown);
  EXPECT_EQ(q.out, "the help\n");

  Program r;  // without a help text the usage is shown
  EXPECT_EQ(r.fs.Parse({"--help"}), ParseOutcome::kHelpShown);
  EXPECT_EQ(r.out, "Usage: prog [OPTION]... [FILE]...\n");

  Program s;  // a parse error wins over --help
  // --help was already taken in when --nope failed, but the error is returned before the help
  // switch is looked at.
  EXPECT_EQ(s.fs.Parse({"--help", "--nope"}), ParseOutcome::kFailed);
  EXPECT_EQ(s.out, "");

  Program t;
  EXPECT_EQ(t.fs.Parse({"-h"}), ParseOutcome::kFailed);  // no letter for help
  // The failed -h set no option, so the same Program can parse again here.
  const char* argv[] = {"prog", "-R", "x"};
  EXPECT_EQ(t.fs.Parse(3, argv), ParseOutcome::kRun);  // argv[0] is the program
  EXPECT_TRUE(t.recursive);
  EXPECT_EQ(t.fs.Operands(), Args{"x"});
}

// The second option has no letter, so only the name can clash.
void RegisterNameTwice() {
  FlagSet fs;
  bool a = false, b = false;
  fs.Bool(&a, "all", 'a', false, "");
  fs.Bool(&b, "all", 0, false, "");
}

// Here the names differ and only the letter clashes.
void RegisterLetterTwice() {
  FlagSet fs;
  bool a = false, b = false;
  fs.Bool(&a, "all", 'a', false, "");
  fs.Bool(&b, "almost", 'a', false, "");
}

// Reaches the letter check of AddShorthand, where "all" exists but b belongs to "big".
void SecondLetterAlreadyTaken() {
  FlagSet fs;
  bool a = false, b = false;
  fs.Bool(&a, "all", 'a', false, "");
  fs.Bool(&b, "big", 'b', false, "");
  fs.AddShorthand("all", 'b');
}

// The set is empty, so the name lookup fails before the letter is examined.
void SecondLetterOfAnUnknownOption() {
  FlagSet fs;
  fs.AddShorthand("nothing", 'n');
}

// Each call dies in a child process and its error output is matched against the pattern, so the
// test itself goes on.
TEST(FlagSetDeathTest, DuplicateRegistrationIsAProgrammingError) {
  EXPECT_DEATH(RegisterNameTwice(), "registered twice");
  EXPECT_DEATH(RegisterLetterTwice(), "already used");
  // The message must name the option that holds the letter, not just the one asking for it.
  EXPECT_DEATH(SecondLetterAlreadyTaken(), "already used by --big");
  EXPECT_DEATH(SecondLetterOfAnUnknownOption(), "unknown option");
}

}  // namespace
}  // namespace xoq::cmdline
