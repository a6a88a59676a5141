/*
 * Runs argument lists through pre-scan, parser and option checks together, since the outcome
 * depends on all three. The pre-scan supplies the last unit switch and the arguments that the
 * parser may see, the parser fills the texts and booleans, and CheckFlag derives block size,
 * depth, separator and warning. The tables compare the final options or the first error text.
 */
#include "cmd/xoqsize/xoqsize_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xoq::xoqsize {
namespace {

// The pre-scan, the parser and the option checks, as the program runs them.
struct Checked {
  SizeOptions options;
  Error err;
  std::string warning;
};

// last_unit must be stored before CheckFlag, which chooses the block size by it. The flags write
// through pointers into c.options, so c has to outlive the parse. A parser error returns early and
// leaves the values derived by CheckFlag at their defaults.
Checked Check(const std::vector<std::string>& args) {
  Checked c;
  PreScan scan = CheckBlkArg(args);
  c.options.last_unit = scan.last;
  cmdline::FlagSet flags("xoqsize");
  RegisterSizeFlags(flags, &c.options);
  if (Error err = flags.ParseArgs(scan.args)) {
    c.err = err;
    return c;
  }
  c.err = CheckFlag(c.options, &c.warning);
  return c;
}

TEST(XoqsizeOptions, TheLastUnitSwitchDecides) {
  struct Case {
    std::vector<std::string> args;
    uint64_t block_size;
    HumanOpt human_opt;
    bool apparent;
  };
  // In {"-b", "-B", "1K"}, -b turns apparent sizes on and sets size 1, then -B as the last switch
  // has the text read and gives 1024. In {"-khB", "MB"} the cluster reaches the parser as -hB, MB
  // is its value, and the size is 1000 * 1000.
  const Case cases[] = {
      {{}, 1024, kHumanPlain, false},
      {{"-h", "-k"}, 1024, kHumanPlain, false},
      {{"-k", "-h"}, 1024, kHumanBinary, false},
      {{"-hk"}, 1024, kHumanPlain, false},
      {{"--si", "-m"}, 1048576, kHumanPlain, false},
      {{"-m", "--si"}, 1000, kHumanSi, false},
      {{"-B", "1M", "-k"}, 1024, kHumanPlain, false},
      {{"-k", "-B", "1M"}, 1048576, kHumanPlain, false},
      {{"-B", "1K", "-b"}, 1, kHumanPlain, true},
      {{"-b", "-B", "1K"}, 1024, kHumanPlain, true},
      {{"-b", "--si"}, 1000, kHumanSi, true},
      {{"--apparent-size", "-m"}, 1048576, kHumanPlain, true},
      // An attached block size is read only when no unit switch was given,
      // or -B was given last.
      {{"--si", "--block-size=1K"}, 1000, kHumanSi, false},
      {{"--si", "--block-size", "1K"}, 1024, kHumanPlain, false},
      {{"--block-size=KiB"}, 1024, kHumanLetterIB, false},
      {{"-BK", "-b"}, 1, kHumanPlain, true},
      {{"-khB", "MB"}, 1000000, kHumanLetterB, false},
      {{"-h", "-B1K"}, 1024, kHumanBinary, false},
      // Operands after "--" are no switches.
      {{"-m", "--", "-h", "-k"}, 1048576, kHumanPlain, false},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "[" + a + "]";
    Checked r = Check(c.args);
    ASSERT_EQ(r.err, nullptr) << what << ": " << ErrorText(r.err);
    EXPECT_EQ(r.options.block.size, c.block_size) << what;
    EXPECT_EQ(r.options.block.human_opt, c.human_opt) << what;
    EXPECT_EQ(r.options.if_apparent_size, c.apparent) << what;
    EXPECT_EQ(r.options.separator, "\n") << what;
  }
}

TEST(XoqsizeOptions, ChecksInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An empty err means the checks must pass. 18446744073709551616 is 2^64, one more than 64 bits
  // hold, while 2^64 - 1 is a valid depth and so gets as far as the conflict with -s.
  const Case cases[] = {
      {{"-d", "x"}, "invalid maximum depth 'x'"},
      {{"--max-depth=0x10"}, "invalid maximum depth '0x10'"},
      {{"--max-depth=-1"}, "invalid maximum depth '-1'"},
      {{"--max-depth=18446744073709551616"}, "invalid maximum depth '18446744073709551616'"},
      {{"-s", "-d", "1"}, "warning: summarizing conflicts with --max-depth=1"},
      {{"-s", "-d", "18446744073709551615"}, "warning: summarizing conflicts with --max-depth=18446744073709551615"},
      // The depth is checked first, then -s with -a, then the block size.
      {{"-s", "-d", "x", "-a"}, "invalid maximum depth 'x'"},
      {{"-s", "-a", "-B", "x"}, "cannot both summarize and show all entries"},
      {{"-B", "x"}, "invalid --block-size argument 'x'"},
      {{"-B", "x", "-k"}, ""},  // the block size is not read at all
      {{"-b", "--block-size=0"}, ""},
      {{"--block-size=0", "-m"}, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "[" + a + "]";
    EXPECT_EQ(ErrorText(Check(c.args).err), c.err) << what;
  }
}

TEST(XoqsizeOptions, DepthSeparatorAndWarning) {
  EXPECT_EQ(Check({}).options.max_depth, -1);
  // An empty value counts as not given, because CheckFlag parses the depth only when its text is
  // not empty.
  EXPECT_EQ(Check({"--max-depth="}).options.max_depth, -1);
  EXPECT_EQ(Check({"-d", "0"}).options.max_depth, 0);
  // A leading zero does not make the number octal.
  EXPECT_EQ(Check({"-d", "010"}).options.max_depth, 10);
  // 2^64 - 2 becomes -2 in the signed field, which keeps it distinct from the -1 that means no
  // limit.
  EXPECT_EQ(Check({"-d", "18446744073709551614"}).options.max_depth, -2);  // compared as unsigned
  EXPECT_EQ(Check({"-d", "18446744073709551615"}).options.max_depth, -1);  // no limit
  // Depth 0 alone is an ordinary limit; the warning needs -s as well.
  EXPECT_EQ(Check({"-d", "0"}).warning, "");
  Checked summarized = Check({"-s", "--max-depth=0"});
  EXPECT_EQ(summarized.err, nullptr);
  EXPECT_EQ(summarized.warning, "xoqsize: warning: summarizing is the same as using --max-depth=0\n");
  EXPECT_EQ(Check({"-0"}).options.separator, std::string(1, '\0'));
  EXPECT_EQ(Check({"--null"}).options.separator, std::string(1, '\0'));
}

}  // namespace
}  // namespace xoq::xoqsize
