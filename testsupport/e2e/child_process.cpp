/*
 * Runs work in forked children that answer with an exit status, and holds the two steps a child
 * takes before its real work: entering private namespaces and giving up root. Both steps report
 * failure by return value, so the caller decides how the child ends. ExecutableBy asks its
 * question through RunInChild, which drops through DropPrivileges, so the calling process keeps
 * its own ids.
 */
#include "testsupport/e2e/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace xoq::testsupport {

int DropPrivileges(uid_t uid, gid_t gid, const gid_t* groups, std::size_t ngroups) {
  // Groups and gid go first: once setresuid has given up root, the process may no longer change
  // them.
  if (::setgroups(ngroups, groups) != 0) return errno;
  if (::setresgid(gid, gid, gid) != 0) return errno;
  if (::setresuid(uid, uid, uid) != 0) return errno;
  return 0;
}

const char* EnterTestNamespaces(const char* mount_table, const char* net_ns) {
  if (net_ns != nullptr && net_ns[0] != '\0') {
    int fd = ::open(net_ns, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the network namespace";
    const bool joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!joined) return "setns(CLONE_NEWNET) failed";
  }
  if (mount_table != nullptr && mount_table[0] != '\0') {
    if (::unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS) failed";
    // A new mount namespace inherits shared propagation, so without this step the bind below could
    // spread back to the host's mounts.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "cannot make the mount namespace private";
    }
    if (::mount(mount_table, "/proc/self/mounts", nullptr, MS_BIND, nullptr) != 0) {
      return "cannot bind the mount table over /proc/self/mounts";
    }
  }
  return nullptr;
}

int RunInChild(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid < 0) return 102;
  if (pid == 0) {
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (uid != 0 && DropPrivileges(uid, gid, groups.data(), groups.size()) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid || !WIFEXITED(status)) return 101;
  return WEXITSTATUS(status);
}

bool ExecutableBy(const std::string& path, uid_t uid, gid_t gid) {
  return RunInChild(uid, gid, {}, [&] { return ::access(path.c_str(), X_OK) == 0 ? 0 : 1; }) == 0;
}

}  // namespace xoq::testsupport
