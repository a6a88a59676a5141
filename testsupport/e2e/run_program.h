// Running a built program end to end (test code only): its arguments, bytes
// on its standard input, its environment and folder, another user, a mount
// table of the test's making, a time limit, and its two output streams
// captured apart or merged in write order.
//
//   RunResult r = RunProgram(ProgramPath("xoqsize"), {"-s", dir});
//   EXPECT_EQ(r.status, 0) << r;
//
// Everything the child needs is prepared before the fork: the test process
// has threads, so the child makes only system calls until exec. A check that
// fails in the child before exec ends it with a status of its own (see
// RunResult) and a line on its standard error.
#ifndef TESTSUPPORT_E2E_RUN_PROGRAM_H_
#define TESTSUPPORT_E2E_RUN_PROGRAM_H_

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testsupport/e2e/child_process.h"

namespace xoq::testsupport {

struct RunOptions {
  std::vector<std::string> args;  // without the program name
  // Standard input: these bytes through a pipe (so the program sees a FIFO),
  // else the file at stdin_path, else /dev/null.
  std::optional<std::string> stdin_data;
  std::string stdin_path;
  // "K=V" set over the base environment; a bare "K" removes K.
  std::vector<std::string> extra_env;
  std::string cwd;  // empty: the test's own
  // Run as this user (with gid and no supplementary groups), dropped in the
  // child after everything that needs root.
  std::optional<uid_t> uid;
  gid_t gid = kUnprivilegedGid;
  bool merge_stderr = false;  // both streams on one pipe, in write order
  // When set, the program runs in a private mount namespace in which
  // /proc/self/mounts is this file: the mount table it reads is the test's.
  // The file may be rewritten in place while the program runs. Only the
  // program's own process sees it (the bind covers /proc/PID/mounts of its
  // pid, which exec keeps), not processes it starts. Needs root.
  std::string mount_table;
  // When set, the program runs in this network namespace (the
  // "/proc/PID/ns/net" of a process in it: a test's own NFS server, say).
  // Needs root.
  std::string net_namespace;
  // Wrapper argv put in front of the program (a shell, say).
  std::vector<std::string> prefix;
  int timeout_ms = 60000;
  // Leave standard output unread for this long, so a program writing more
  // than a pipe holds blocks in its write meanwhile.
  int stall_stdout_ms = 0;
  // The program's standard output instead of the capturing pipe (out then
  // stays empty): a descriptor of the test's own (dup'ed onto 1), or none
  // at all (closed).
  int stdout_fd = -1;
  bool close_stdout = false;
  // The program ignores SIGPIPE (kept across exec), so a write into a pipe
  // whose reader left fails with EPIPE instead of ending it. Otherwise it
  // starts with SIGPIPE at its default, whatever the test process does.
  bool ignore_sigpipe = false;
};

struct RunResult {
  std::string out;
  std::string err;  // empty when merged into out
  // The exit code, 128 + the signal that ended it, -1 when it ran past the
  // time limit (then it was killed), or one of the codes below when the
  // child could not be set up.
  int status = -1;
  static constexpr int kExecFailed = 127;
  static constexpr int kChdirFailed = 126;
  static constexpr int kDropFailed = 125;
  static constexpr int kNamespaceFailed = 124;
  static constexpr int kStdinFailed = 123;
};

// Status and both streams, for the message of a failed check.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// The base environment: PATH, the C locale (sort order and month names do
// not depend on the machine) and HOME=/tmp.
std::vector<std::string> BaseEnv();

RunResult RunProgram(const std::string& program, const RunOptions& options);
RunResult RunProgram(const std::string& program, std::vector<std::string> args, std::string cwd = "");

// The built binary of program NAME in the build folder every test is given
// (XOQ_BUILD_DIR/cmd/NAME/NAME; the current folder's cmd/ without it).
std::string ProgramPath(const std::string& name);

// A path of program that uid (with gid) may execute: program itself, or a
// copy in a folder every user can reach (the build folder may sit below
// one that is private), kept until the test process ends. "" on failure.
std::string RunnableBy(const std::string& program, uid_t uid, gid_t gid);

// Splits text into lines at sep (the last separator ends the last line; a
// text not ending in sep keeps its tail as a line).
std::vector<std::string> Lines(const std::string& text, char sep = '\n');
std::multiset<std::string> LineSet(const std::string& text, char sep = '\n');
std::string Join(const std::vector<std::string>& v, const std::string& sep = "\n");

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_E2E_RUN_PROGRAM_H_
