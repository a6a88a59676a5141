#include "testsupport/e2e/run_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

using ::testing::HasSubstr;

RunResult Sh(const std::string& script, RunOptions o = {}) {
  o.args = {"-c", script};
  return RunProgram("/bin/sh", o);
}

TEST(RunProgramTest, StatusAndStreamsApartOrMerged) {
  RunResult r = Sh("echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  RunOptions merged;
  merged.merge_stderr = true;
  r = Sh("echo 1; echo 2 >&2; echo 3", merged);
  EXPECT_EQ(r.out, "1\n2\n3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Sh("kill -TERM $$").status, 128 + SIGTERM);
  EXPECT_EQ(RunProgram("/nonexistent/program", RunOptions{}).status, RunResult::kExecFailed);
}

TEST(RunProgramTest, StandardInputIsAFifoWithTheBytesGiven) {
  RunOptions o;
  // More than a pipe holds, with a NUL: written while the program reads.
  o.stdin_data = std::string(200000, 'a') + std::string(1, '\0') + "end";
  RunResult r = Sh("test -p /dev/stdin && wc -c", o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "200004\n");
  // An empty input is a FIFO that ends at once.
  o.stdin_data = "";
  EXPECT_EQ(Sh("test -p /dev/stdin && wc -c", o).out, "0\n");
  // A program that never reads its input neither hangs nor kills the test.
  o.stdin_data = std::string(1 << 20, 'b');
  EXPECT_EQ(Sh("exit 0", o).status, 0);
  // Without input: /dev/null, not a FIFO; or a file.
  EXPECT_EQ(Sh("test -p /dev/stdin || test -c /dev/stdin && echo null").out, "null\n");
  TempDir t;
  ASSERT_EQ(ErrorText(WriteFileAt(t.Sub("in"), "from a file")), "");
  RunOptions f;
  f.stdin_path = t.Sub("in");
  EXPECT_EQ(Sh("test -f /dev/stdin && cat", f).out, "from a file");
}

TEST(RunProgramTest, EnvironmentAndFolder) {
  RunOptions o;
  o.extra_env = {"FOO=bar", "LC_ALL=POSIX", "HOME"};
  o.cwd = "/";
  RunResult r = Sh("echo \"$FOO $LC_ALL ${HOME-unset} $(pwd)\"", o);
  EXPECT_EQ(r.out, "bar POSIX unset /\n");
  EXPECT_EQ(Sh("echo $LC_ALL").out, "C\n");
  o.cwd = "/nonexistent";
  r = Sh("true", o);
  EXPECT_EQ(r.status, RunResult::kChdirFailed);
  EXPECT_THAT(r.err, HasSubstr("chdir"));
}

TEST(RunProgramTest, TimeLimitKillsTheProgram) {
  RunOptions o;
  o.timeout_ms = 200;
  EXPECT_EQ(Sh("sleep 30", o).status, -1);
  // Closing its streams does not end the wait early.
  EXPECT_EQ(Sh("exec >&- 2>&-; sleep 30", o).status, -1);
}

TEST(RunProgramTest, AsTheUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  RunOptions o;
  o.uid = kUnprivilegedUid;
  RunResult r = Sh("id -u; id -g; id -G", o);
  EXPECT_EQ(r.out, "65534\n65534\n65534\n") << r;
  int rc = RunAsUnprivileged([] {
    CHILD_CHECK(::geteuid() == kUnprivilegedUid);
    CHILD_CHECK(::setuid(0) != 0);  // nothing to take back
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(RunInChild(kUnprivilegedUid, kUnprivilegedGid, {}, [] { return 7; }), 7);
  EXPECT_TRUE(ExecutableBy("/bin/sh", kUnprivilegedUid, kUnprivilegedGid));
  TempDir t;  // 0700: nobody cannot reach below it
  ASSERT_EQ(ErrorText(WriteFileAt(t.Sub("tool"), "#!/bin/sh\necho ran\n", 0755)), "");
  EXPECT_FALSE(ExecutableBy(t.Sub("tool"), kUnprivilegedUid, kUnprivilegedGid));
  std::string runnable = RunnableBy(t.Sub("tool"), kUnprivilegedUid, kUnprivilegedGid);
  ASSERT_NE(runnable, "");
  EXPECT_NE(runnable, t.Sub("tool"));
  EXPECT_EQ(RunProgram(runnable, o).out, "ran\n");
}

TEST(RunProgramTest, MountTableOfTheTestsMaking) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  TempDir t;
  const std::string table = "srv:/x /x nfs rw,vers=3,addr=srv 0 0\n";
  ASSERT_EQ(ErrorText(WriteFileAt(t.Sub("mounts"), table)), "");
  RunOptions o;
  o.mount_table = t.Sub("mounts");
  o.uid = kUnprivilegedUid;  // dropped after the namespace is made
  // The program itself (exec keeps the pid), not a child it starts.
  RunResult r = Sh("exec cat /proc/self/mounts", o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, table);
  // The test's own table is untouched.
  EXPECT_NE(Sh("exec cat /proc/self/mounts").out, table);
}

TEST(RunProgramTest, ProgramPathAndLines) {
  const char* dir = std::getenv("XOQ_BUILD_DIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(ProgramPath("xoqlist"), std::string(dir) + "/cmd/xoqlist/xoqlist");
  EXPECT_EQ(Lines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Lines(std::string("x\0y\0", 4), '\0'), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(LineSet("b\na\nb\n"), (std::multiset<std::string>{"a", "b", "b"}));
  EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
}

}  // namespace
}  // namespace xoq::testsupport
