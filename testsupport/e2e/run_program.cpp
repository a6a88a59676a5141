/*
 * Starts a program in a forked child and collects its output, error text and exit status within a
 * time limit. RunProgram prepares arguments, environment and pipes before the fork, ExecChild puts
 * them in place and execs, and the parent serves the pipes from one poll loop, since handling them
 * one after another could leave both sides blocked. It then reaps the child and turns the wait
 * status into a single number. RunnableBy finds or makes a copy of a program that another user may
 * execute.
 */
#include "testsupport/e2e/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "testsupport/fixtures/temp_dir.h"

namespace xoq::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout to mean no limit.
int MsUntil(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(ms, 0));
}

// In the child: a line on standard error and the status, nothing else.
[[noreturn]] void ChildFail(const char* what, int status) {
  const char prefix[] = "run_program: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, "\n", 1);
  ::_exit(status);
}

// The child's side, between fork and exec: system calls only.
[[noreturn]] void ExecChild(const RunOptions& o, const char* exe, char* const* argv, char* const* envp, int in_fd,
                            int out_fd, int err_fd) {
  // Signals as a freshly started program has them, whatever the test
  // process blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction pipe_action {};
  // exec resets handlers but keeps an ignored signal ignored, so the default has to be set
  // explicitly as well.
  pipe_action.sa_handler = o.ignore_sigpipe ? SIG_IGN : SIG_DFL;
  ::sigaction(SIGPIPE, &pipe_action, nullptr);

  if (in_fd < 0) ChildFail("cannot open standard input", RunResult::kStdinFailed);
  ::dup2(in_fd, 0);
  ::dup2(err_fd, 2);
  if (o.close_stdout) {
    ::close(1);
  } else {
    ::dup2(o.stdout_fd >= 0 ? o.stdout_fd : out_fd, 1);
  }
  // Standard error is already in place, so the message of a failed step reaches the caller. The
  // namespaces need root and so come before the drop; chdir also runs first, so the target user
  // need not be able to reach cwd by its path.
  if (const char* failed = EnterTestNamespaces(o.mount_table.c_str(), o.net_namespace.c_str())) {
    ChildFail(failed, RunResult::kNamespaceFailed);
  }
  if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ChildFail("chdir failed", RunResult::kChdirFailed);
  if (o.uid && DropPrivileges(*o.uid, o.gid) != 0) ChildFail("dropping privileges failed", RunResult::kDropFailed);
  ::execvpe(exe, argv, envp);
  ChildFail("exec failed", RunResult::kExecFailed);
}

// Blocks SIGPIPE in this thread while the parent writes standard input, so
// a program that exits without reading it cannot kill the test; a SIGPIPE
// left pending is taken before the mask is restored.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    sigset_t pending;
    sigpending(&pending);
    // If the caller had SIGPIPE blocked already, a pending one may be its own and is left alone.
    // The zero timeout takes the signal without waiting.
    if (!sigismember(&old_, SIGPIPE) && sigismember(&pending, SIGPIPE)) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

bool CopyExecutable(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  ssize_t n;
  bool ok = true;
  while ((n = ::read(in, buf, sizeof buf)) > 0) {
    if (::write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // The copy must be closed before anyone runs it, as exec refuses a file still open for writing.
  // close can also report a late write error.
  ok = ::close(out) == 0 && ok;
  // n is 0 at end of file and -1 after a read error, which fails the copy. chmod restores any mode
  // bits the umask removed at open.
  return ok && n == 0 && ::chmod(to.c_str(), 0755) == 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  return os << "\nstatus " << r.status << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err;
}

std::vector<std::string> BaseEnv() {
  return {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C", "HOME=/tmp"};
}

RunResult RunProgram(const std::string& program, const RunOptions& o) {
  std::vector<std::string> argv_s = o.prefix;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<std::string> env_s = BaseEnv();
  for (const std::string& e : o.extra_env) {
    // The "=" belongs to the key, so "PATH=/x" replaces PATH but would leave a PATHS entry alone.
    // An entry without "=" only removes: "HOME" gives the key "HOME=", which erases HOME=/tmp, and
    // nothing is added.
    const std::string key = e.substr(0, e.find('=')) + "=";
    std::erase_if(env_s, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    if (e.find('=') != std::string::npos) env_s.push_back(e);
  }
  // These point into the strings of argv_s and env_s, so neither vector may change from here until
  // the fork.
  std::vector<char*> argv, envp;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string exe = argv_s[0];

  RunResult res;
  int outp[2], errp[2], inp[2] = {-1, -1};
  if (::pipe2(outp, O_CLOEXEC) != 0) return res;
  if (::pipe2(errp, O_CLOEXEC) != 0) {
    ::close(outp[0]);
    ::close(outp[1]);
    return res;
  }
  int in_fd;
  if (o.stdin_data) {
    // On failure in_fd becomes -1, and the child reports it as kStdinFailed. O_CLOEXEC also
    // matters here: a program that inherited the write end would never see its own input end.
    if (::pipe2(inp, O_CLOEXEC) != 0) inp[0] = inp[1] = -1;
    in_fd = inp[0];
  } else {
    in_fd = ::open(o.stdin_path.empty() ? "/dev/null" : o.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  }

  pid_t pid = ::fork();
  // ExecChild does not return, so what follows is the parent's side. The parent closes its write
  // ends, or its reads would never reach end of file.
  if (pid == 0) ExecChild(o, exe.c_str(), argv.data(), envp.data(), in_fd, outp[1], o.merge_stderr ? outp[1] : errp[1]);
  ::close(outp[1]);
  ::close(errp[1]);
  if (o.stdin_data) {
    if (inp[0] >= 0) ::close(inp[0]);
  } else if (in_fd >= 0) {
    ::close(in_fd);
  }
  if (pid < 0) {
    ::close(outp[0]);
    ::close(errp[0]);
    if (inp[1] >= 0) ::close(inp[1]);
    return res;
  }

  NoSigpipe no_sigpipe;
  int in_w = inp[1];
  // A blocking write of a large input could hang here while the program hangs writing output that
  // nobody reads.
  if (in_w >= 0) ::fcntl(in_w, F_SETFL, O_NONBLOCK);
  std::size_t in_done = 0;
  if (in_w >= 0 && o.stdin_data->empty()) {
    ::close(in_w);
    in_w = -1;
  }
  int fds_r[2] = {outp[0], errp[0]};
  const auto deadline = Clock::now() + std::chrono::milliseconds(o.timeout_ms);
  const auto stall_until = Clock::now() + std::chrono::milliseconds(o.stall_stdout_ms);
  bool timed_out = false;
  char buf[65536];
  while (fds_r[0] >= 0 || fds_r[1] >= 0) {
    int left = MsUntil(deadline);
    if (left <= 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const bool stalled = Clock::now() < stall_until;
    // MsUntil rounds down, so one is added: with 499.6 ms left it gives 499, and the poll waits
    // 500 instead of waking just before the stall ends.
    if (stalled) left = std::min(left, MsUntil(stall_until) + 1);
    // poll skips negative descriptors, which leaves out a stalled standard output and streams
    // already closed.
    pollfd fds[3] = {{stalled ? -1 : fds_r[0], POLLIN, 0}, {fds_r[1], POLLIN, 0}, {in_w, POLLOUT, 0}};
    int r = ::poll(fds, 3, left);
    if (r < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up may come without POLLIN; the read then returns 0 and the stream is closed below.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds_r[i]);
        fds_r[i] = -1;
      }
    }
    if (in_w >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in_w, o.stdin_data->data() + in_done, o.stdin_data->size() - in_done);
      if (n > 0) in_done += static_cast<std::size_t>(n);
      // A program that stops reading early makes the write fail: its input
      // ends there, as it would for a shell pipeline.
      if (in_done == o.stdin_data->size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(in_w);
        in_w = -1;
      }
    }
  }
  for (int fd : fds_r) {
    if (fd >= 0) ::close(fd);
  }
  if (in_w >= 0) ::close(in_w);
  // Both streams are closed: wait for the exit, still within the limit (a
  // program may close its streams and go on).
  int st = 0;
  for (;;) {
    // SIGKILL cannot be ignored, so after a timeout a blocking wait is enough. Before that,
    // WNOHANG keeps the deadline in force.
    pid_t w = ::waitpid(pid, &st, timed_out ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      if (MsUntil(deadline) <= 0) {
        timed_out = true;
        ::kill(pid, SIGKILL);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  if (timed_out) {
    // Tested first, because a child killed at the deadline would otherwise count as signal 9 and
    // give 137.
    res.status = -1;
  } else if (WIFEXITED(st)) {
    res.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    res.status = 128 + WTERMSIG(st);
  }
  return res;
}

RunResult RunProgram(const std::string& program, std::vector<std::string> args, std::string cwd) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = std::move(cwd);
  return RunProgram(program, o);
}

std::string ProgramPath(const std::string& name) {
  const char* dir = std::getenv("XOQ_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/cmd/" + name + "/" + name;
}

std::string RunnableBy(const std::string& program, uid_t uid, gid_t gid) {
  if (ExecutableBy(program, uid, gid)) return program;
  static std::mutex mu;
  static std::unique_ptr<TempDir> copies;
  std::lock_guard<std::mutex> lock(mu);
  if (!copies) {
    copies = std::make_unique<TempDir>(TempDirOptions{.prefix = "xoq-runnable", .mode = 0755});
  }
  // The uid keeps copies for different users apart: 65534 and "/b/xoqlist" give "65534-xoqlist". A
  // copy made by an earlier call is used again.
  const std::string copy = copies->Sub(std::to_string(uid) + "-" + program.substr(program.rfind('/') + 1));
  struct stat st;
  if (::stat(copy.c_str(), &st) != 0 && !CopyExecutable(program, copy)) return "";
  return ExecutableBy(copy, uid, gid) ? copy : "";
}

std::vector<std::string> Lines(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; "a\n" gives "a" alone, and an empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::multiset<std::string> LineSet(const std::string& text, char sep) {
  std::vector<std::string> l = Lines(text, sep);
  return {l.begin(), l.end()};
}

std::string Join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

}  // namespace xoq::testsupport
