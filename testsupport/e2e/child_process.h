// Running part of a test in a forked child, as root or as the one
// unprivileged user the tests use (test code only). Tests run as root; a
// check that needs an ordinary user drops privileges in a child of its own,
// never in the test process, so the rest of the test keeps root.
#ifndef TESTSUPPORT_E2E_CHILD_PROCESS_H_
#define TESTSUPPORT_E2E_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace xoq::testsupport {

// The one unprivileged user and group of the tests (nobody and nogroup on
// Debian).
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

// Drops the process to uid and gid with exactly the supplementary groups
// given (setgroups, setresgid, setresuid: all three ids, so nothing can be
// taken back). Returns 0, or the errno of the step that failed. Only
// system calls: safe in a forked child of a process with threads.
int DropPrivileges(uid_t uid, gid_t gid, const gid_t* groups = nullptr, std::size_t ngroups = 0);

// In a forked child before exec (system calls only): joins the network
// namespace at net_ns ("/proc/PID/ns/net" of a process in it) when it is
// not empty, then, when mount_table is not empty, enters a private mount
// namespace in which /proc/self/mounts (of this pid, which exec keeps) is
// that file. Returns null, or what failed. Needs root.
const char* EnterTestNamespaces(const char* mount_table, const char* net_ns);

// Runs fn in a forked child, after dropping to uid and gid with the groups
// given when uid is not 0, and returns the child's exit status: fn's result,
// 100 when the drop failed, 101 when the child did not exit normally.
int RunInChild(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& fn);

// RunInChild as the unprivileged user, without supplementary groups.
inline int RunAsUnprivileged(const std::function<int()>& fn) {
  return RunInChild(kUnprivilegedUid, kUnprivilegedGid, {}, fn);
}

// Whether uid (with gid and no supplementary groups) may execute path.
bool ExecutableBy(const std::string& path, uid_t uid, gid_t gid);

}  // namespace xoq::testsupport

// In a RunInChild function: fail with the line number as status, so the
// parent's EXPECT_EQ(rc, 0) names the check that failed (modulo 97).
#define CHILD_CHECK(cond)                  \
  do {                                     \
    if (!(cond)) return __LINE__ % 97 + 1; \
  } while (0)

#endif  // TESTSUPPORT_E2E_CHILD_PROCESS_H_
