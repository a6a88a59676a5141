// Test-only helpers for running the real xoqlist binary: a child process
// with captured standard output and standard error (or both on one pipe),
// an optional drop to an unprivileged user in the forked child, and
// temporary fixture trees that clean up after themselves.
//
// Header-only so that every end-to-end test executable can use it without
// a library of its own; never included by the program.
#ifndef TESTSUPPORT_E2E_E2E_HARNESS_H_
#define TESTSUPPORT_E2E_E2E_HARNESS_H_

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace xoq::e2e {

// The user the permission tests run as (nobody on Debian).
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

struct RunOptions {
  std::vector<std::string> args;       // without the program name
  std::vector<std::string> extra_env;  // "K=V" added to the base environment
  std::string cwd;                     // empty: the test's own
  std::optional<uid_t> uid;            // drop to this uid (and gid) in the child
  gid_t gid = kUnprivilegedGid;
  bool merge_stderr = false;           // both streams on one pipe, in write order
  // Wrapper argv put in front of the binary (e.g. unshare ... sh -c).
  std::vector<std::string> prefix;
  int timeout_ms = 60000;
  // Leave standard output unread for this long, so a child writing more
  // than a pipe holds blocks in its write meanwhile.
  int stall_stdout_ms = 0;
  // The child's standard output instead of the capturing pipe (out then
  // stays empty): a descriptor of the test's own (dup'ed onto 1), or none
  // at all (closed).
  int stdout_fd = -1;
  bool close_stdout = false;
  // The child ignores SIGPIPE (kept across exec), so a write into a pipe
  // whose reader left fails with EPIPE instead of ending it.
  bool ignore_sigpipe = false;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit code, or 128+signal, or -1 when the child timed out
};

// The base environment: PATH and the C locale so that sort order and month
// names do not depend on the machine running the tests.
inline std::vector<std::string> BaseEnv() {
  return {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C", "HOME=/tmp"};
}

// Runs program with opts. Everything the child needs is prepared before the
// fork: the test process has many threads, so the child only calls
// async-signal-safe functions until exec.
inline RunResult RunProgram(const std::string& program, const RunOptions& opts) {
  std::vector<std::string> argv_s = opts.prefix;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<std::string> env_s = BaseEnv();
  for (const auto& e : opts.extra_env) {
    auto key = e.substr(0, e.find('=') + 1);
    std::erase_if(env_s, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    env_s.push_back(e);
  }
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string exe = argv_s[0];

  int outp[2], errp[2];
  RunResult res;
  if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) return res;
  pid_t pid = fork();
  if (pid < 0) return res;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(opts.merge_stderr ? outp[1] : errp[1], 2);
    if (opts.close_stdout) {
      close(1);
    } else {
      dup2(opts.stdout_fd >= 0 ? opts.stdout_fd : outp[1], 1);
    }
    if (opts.ignore_sigpipe) {
      struct sigaction sa = {};
      sa.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &sa, nullptr);
    }
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    if (opts.uid) {
      if (setgroups(0, nullptr) != 0 || setresgid(opts.gid, opts.gid, opts.gid) != 0 ||
          setresuid(*opts.uid, *opts.uid, *opts.uid) != 0) {
        _exit(125);
      }
    }
    execvpe(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outp[1]);
  close(errp[1]);
  pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open_fds = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeout_ms);
  char buf[65536];
  bool timed_out = false;
  bool out_closed = false;
  const auto stall_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.stall_stdout_ms);
  const int out_fd = outp[0];
  while (open_fds > 0) {
    auto now = std::chrono::steady_clock::now();
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if (left <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    const bool stalled = now < stall_until;
    if (stalled) {
      fds[0].fd = -1;
      left = std::min(left, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(stall_until - now).count()) + 1);
    } else if (fds[0].fd == -1 && out_fd >= 0 && !out_closed) {
      fds[0].fd = out_fd;
    }
    int r = poll(fds, 2, left);
    if (r < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        if (i == 0) out_closed = true;
        --open_fds;
      }
    }
  }
  if (!out_closed) close(out_fd);
  if (fds[1].fd >= 0) close(fds[1].fd);
  int st = 0;
  waitpid(pid, &st, 0);
  if (timed_out) {
    res.status = -1;
  } else if (WIFEXITED(st)) {
    res.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    res.status = 128 + WTERMSIG(st);
  }
  return res;
}

inline RunResult RunProgram(const std::string& program, std::vector<std::string> args, std::string cwd = "") {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = std::move(cwd);
  return RunProgram(program, o);
}

// Whether uid (with gid) can execute path, asked in a forked child that
// drops to that user.
inline bool ReachableBy(const std::string& path, uid_t uid, gid_t gid) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

inline bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[1 << 16];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  close(in);
  close(out);
  return ok && n == 0 && chmod(to.c_str(), mode) == 0;
}

// Removes a tree, making each directory accessible first (tests leave
// directories with modes 0, 0300, 0400 behind).
inline void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      closedir(d);
      for (auto& n : names) RemoveTree(path + "/" + n);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// A temporary folder under /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const char* tag = "xoqlist-e2e") {
    std::string tmpl = std::string("/tmp/") + tag + "-XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    if (mkdtemp(b.data()) != nullptr) path_ = b.data();
  }
  ~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

inline bool MakeDir(const std::string& path, mode_t mode = 0755) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

// Sets the modification and access times of path (no link following) to
// now less age_seconds.
inline void SetAge(const std::string& path, int64_t age_seconds) {
  timespec ts[2];
  clock_gettime(CLOCK_REALTIME, &ts[0]);
  ts[0].tv_sec -= age_seconds;
  ts[1] = ts[0];
  utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Changes the owner of a whole tree (no link following).
inline void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  lchown(path.c_str(), uid, gid);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (DIR* d = opendir(path.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    for (auto& n : names) ChownTree(path + "/" + n, uid, gid);
  }
}

// Splits text into lines at sep (the last line's separator is dropped; a
// text not ending in sep keeps its tail as a line).
inline std::vector<std::string> Lines(const std::string& text, char sep = '\n') {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

inline std::multiset<std::string> LineSet(const std::string& text, char sep = '\n') {
  auto l = Lines(text, sep);
  return {l.begin(), l.end()};
}

// Splits a recursive listing into its blocks (separated by one empty line).
inline std::multiset<std::string> Blocks(const std::string& text) {
  std::multiset<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) {
      out.insert(text.substr(start));
      break;
    }
    out.insert(text.substr(start, end + 1 - start));
    start = end + 2;
  }
  return out;
}

// Whitespace-separated fields of a long-format line: the first n tokens,
// then the rest of the line after exactly one blank (the name column, which
// may hold blanks of its own).
inline std::vector<std::string> LongFields(const std::string& line, int n = 8) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  out.push_back(pos < line.size() ? line.substr(pos + 1) : "");
  return out;
}

inline std::string Join(const std::vector<std::string>& v, const std::string& sep = "\n") {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// The binary under test, from the build folder every test is given.
inline std::string BinaryPath(const char* name = "xoqlist") {
  const char* dir = std::getenv("XOQ_BUILD_DIR");
  std::string base = dir ? dir : ".";
  return base + "/cmd/" + name + "/" + name;
}

}  // namespace xoq::e2e

#endif  // TESTSUPPORT_E2E_E2E_HARNESS_H_
