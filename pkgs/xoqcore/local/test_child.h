// Running part of a test in a forked child, optionally as a non-root user
// (test code only).
#ifndef XOQCORE_LOCAL_TEST_CHILD_H_
#define XOQCORE_LOCAL_TEST_CHILD_H_

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace xoq::local {

inline constexpr uid_t kNobody = 65534;

// Runs fn in a child, after dropping to uid/gid (with the supplementary
// groups given) when uid is not 0. Returns the child's exit status: fn's
// result, or 100 when dropping privileges failed, or 101 on a crash.
inline int RunInChild(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid < 0) return 102;
  if (pid == 0) {
    if (uid != 0) {
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(100);
      }
    }
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 101;
  return WEXITSTATUS(status);
}

}  // namespace xoq::local

// In a child: fail with the line number as status.
#define CHILD_CHECK(cond)            \
  do {                               \
    if (!(cond)) return __LINE__ % 97 + 1; \
  } while (0)

#endif  // XOQCORE_LOCAL_TEST_CHILD_H_
