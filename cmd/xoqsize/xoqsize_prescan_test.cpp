/*
 * Checks the argument rewriting that comes before option parsing, using tables of inputs and
 * expected results. One test covers whole argument lists through CheckBlkArg, the other single
 * clusters through CheckBoolFlag, which CheckBlkArg calls for dash arguments it does not match by
 * name. The two levels differ for a cluster ending in B, so each has its own cases.
 */
#include "cmd/xoqsize/xoqsize_prescan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xoq::xoqsize {
namespace {

using Args = std::vector<std::string>;

TEST(XoqsizePreScan, RewritesUnitSwitchesAndNotesTheLastOne) {
  struct Case {
    Args in;
    Args out;
    UnitSwitch last;
  };
  // "-hk" loses both letters and is dropped, with k noted as the later one. "--si=true" matches no
  // name, so it is scanned as a cluster: its second dash is an unknown letter, and the text passes
  // whole without a switch. A single "-" is too short for a cluster and passes as an operand.
  const Case cases[] = {
      {{}, {}, UnitSwitch::kNone},
      {{"dir"}, {"dir"}, UnitSwitch::kNone},
      {{"--si", "dir"}, {"dir"}, UnitSwitch::kSi},
      {{"-h", "--human-readable"}, {}, UnitSwitch::kHuman},
      {{"-k", "-m"}, {}, UnitSwitch::kMega},
      {{"-m", "-k"}, {}, UnitSwitch::kKilo},
      {{"--si", "-m"}, {}, UnitSwitch::kMega},
      {{"-m", "--si"}, {}, UnitSwitch::kSi},
      // -b and -B are options of the parser as well.
      {{"-b", "--bytes"}, {"-b", "--bytes"}, UnitSwitch::kBytes},
      {{"-b", "-B", "1K"}, {"-b", "-B", "1K"}, UnitSwitch::kBlockSize},
      {{"-B", "1K", "-b"}, {"-B", "1K", "-b"}, UnitSwitch::kBytes},
      {{"-k", "--block-size", "1M"}, {"--block-size", "1M"}, UnitSwitch::kBlockSize},
      {{"--block-size", "1M", "-k"}, {"--block-size", "1M"}, UnitSwitch::kKilo},
      // Attached values take no part in the rule.
      {{"--si", "--block-size=1K"}, {"--block-size=1K"}, UnitSwitch::kSi},
      {{"-h", "-B1K"}, {"-B1K"}, UnitSwitch::kHuman},
      {{"--si=true", "--bytes=true"}, {"--si=true", "--bytes=true"}, UnitSwitch::kNone},
      // Clusters.
      {{"-sh"}, {"-s"}, UnitSwitch::kHuman},
      {{"-hk", "dir"}, {"dir"}, UnitSwitch::kKilo},
      {{"-0aSsb"}, {"-0aSsb"}, UnitSwitch::kBytes},
      {{"-bh"}, {"-b"}, UnitSwitch::kHuman},
      {{"-hb"}, {"-b"}, UnitSwitch::kBytes},
      {{"-khB", "1M"}, {"-hB", "1M"}, UnitSwitch::kBlockSize},
      {{"-sB1K"}, {"-sB1K"}, UnitSwitch::kNone},
      // The unit letters before an unknown letter still count; the rest of
      // the cluster is the parser's.
      {{"-hB1K"}, {"-B1K"}, UnitSwitch::kHuman},
      {{"-kd", "1"}, {"-d", "1"}, UnitSwitch::kKilo},
      {{"-ad"}, {"-ad"}, UnitSwitch::kNone},
      {{"-xh"}, {"-xh"}, UnitSwitch::kNone},
      {{"-"}, {"-"}, UnitSwitch::kNone},
      {{""}, {""}, UnitSwitch::kNone},
      // Everything from "--" on is left alone: operands named like switches.
      {{"--", "-h"}, {"--", "-h"}, UnitSwitch::kNone},
      {{"-k", "--", "-h", "-m", "--si"}, {"--", "-h", "-m", "--si"}, UnitSwitch::kKilo},
      {{"a", "-h", "b", "--", "-k"}, {"a", "b", "--", "-k"}, UnitSwitch::kHuman},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.in) what += "[" + a + "]";
    PreScan scan = CheckBlkArg(c.in);
    // Compares order and number too, so a dropped or moved argument fails the case.
    EXPECT_EQ(scan.args, c.out) << what;
    EXPECT_EQ(scan.last, c.last) << what;
  }
}

TEST(XoqsizePreScan, ClusterScanReportsWhatItUnderstood) {
  struct Case {
    std::string arg;
    bool ok;
    std::string text;
    char unit;
  };
  // "-khB" gives "-B" here, but CheckBlkArg ignores this text for a final B and rebuilds "-hB"
  // from the argument. In "-hBx" the B has its value attached, so the scan stops there with ok
  // false but still reports the h before it.
  const Case cases[] = {
      {"-sh", true, "-s", 'h'},
      {"-hk", true, "-", 'k'},
      {"-mb", true, "-b", 'b'},
      {"-sB", true, "-sB", 0},
      {"-khB", true, "-B", 0},  // a final B counts, not the letters before it
      {"-sB1K", false, "-sB1K", 0},
      {"-hBx", false, "-Bx", 'h'},
      {"-ad", false, "-ad", 0},
      {"--si=true", false, "--si=true", 0},
  };
  for (const Case& c : cases) {
    ClusterScan scan = CheckBoolFlag(c.arg);
    EXPECT_EQ(scan.ok, c.ok) << c.arg;
    EXPECT_EQ(scan.text, c.text) << c.arg;
    EXPECT_EQ(scan.unit, c.unit) << c.arg;
  }
}

}  // namespace
}  // namespace xoq::xoqsize
