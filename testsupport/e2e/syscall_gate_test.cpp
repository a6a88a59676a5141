#include "testsupport/e2e/syscall_gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testsupport/fixtures/temp_dir.h"

namespace xoq::testsupport {
namespace {

// rm is stopped at its unlink of "f"; meanwhile f is renamed, so the unlink
// finds nothing: the test's action came between rm's look at f and its
// removal, every time.
TEST(SyscallGateTest, ActsBetweenAProgramsCheckAndItsCall) {
  TempDir t;
  t.WriteFile("f", "x");
  int seen = 0;
  GateOptions o;
  o.args = {"-f", "--", t.Sub("f")};
  o.at_entry = [&](const GateCall& call) {
    if (call.nr != SYS_unlinkat && call.nr != SYS_unlink) return false;
    const std::string path = ReadTraceeString(call.tid, call.args[call.nr == SYS_unlinkat ? 1 : 0]);
    if (path.size() < 2 || path.compare(path.size() - 2, 2, "/f") != 0) return false;
    ++seen;
    EXPECT_EQ(rename(t.Sub("f").c_str(), t.Sub("g").c_str()), 0);
    return true;
  };
  GatedResult r = RunGated("rm", o);
  EXPECT_TRUE(r.fired);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(r.run.status, 0) << r.run;  // -f: a missing file is no failure
  struct stat st;
  EXPECT_NE(lstat(t.Sub("f").c_str(), &st), 0);
  EXPECT_EQ(lstat(t.Sub("g").c_str(), &st), 0) << "the renamed file was removed";
}

TEST(SyscallGateTest, OutputsStatusAndAGateThatNeverFires) {
  GateOptions o;
  o.args = {"-c", "echo out; echo err >&2; exit 3"};
  o.at_entry = [](const GateCall&) { return false; };
  GatedResult r = RunGated("sh", o);
  EXPECT_FALSE(r.fired);
  EXPECT_EQ(r.run.status, 3);
  EXPECT_EQ(r.run.out, "out\n");
  EXPECT_EQ(r.run.err, "err\n");
}

}  // namespace
}  // namespace xoq::testsupport
