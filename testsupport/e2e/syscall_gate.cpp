/*
 * Runs a program as a ptrace child and stops its threads at system call boundaries, so that a
 * callback can inspect each call at its entry and act before the kernel carries it out. RunGated
 * forks, lets the child stop itself, sets the trace options and then loops on waitpid, resuming
 * each stopped thread until the first process ends. The string readers work on a thread's memory
 * only while that thread is held, so they belong inside the callback. A watchdog thread shares two
 * flags with the loop under a mutex and enforces the time limit.
 */
#include "testsupport/e2e/syscall_gate.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "testsupport/e2e/child_process.h"

namespace xoq::testsupport {

std::string ReadTraceeString(pid_t tid, uint64_t addr, size_t max) {
  std::string out;
  char buf[256];
  // Each round starts again with a full buffer: a 300-byte string takes one read of 256 bytes and
  // a second in which the NUL turns up at index 44.
  while (out.size() < max) {
    iovec local{buf, sizeof buf};
    iovec remote{reinterpret_cast<void*>(addr + out.size()), sizeof buf};
    ssize_t n = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      // The last page may end before sizeof buf: read byte by byte.
      local.iov_len = remote.iov_len = 1;
      if (process_vm_readv(tid, &local, 1, &remote, 1, 0) != 1) break;
      n = 1;
    }
    const char* nul = static_cast<const char*>(memchr(buf, '\0', static_cast<size_t>(n)));
    if (nul != nullptr) {
      out.append(buf, static_cast<size_t>(nul - buf));
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string OwnershipCallPath(const GateCall& call) {
  switch (call.nr) {
    case SYS_fchownat:
      // The first argument is the directory descriptor, so a relative path comes back as the
      // program passed it, not resolved.
      return ReadTraceeString(call.tid, call.args[1]);
    case SYS_chown:
    case SYS_lchown:
      return ReadTraceeString(call.tid, call.args[0]);
    default:
      return "";
  }
}

GatedResult RunGated(const std::string& program, const GateOptions& opts) {
  GatedResult res;
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<std::string> env_s = BaseEnv();
  for (const auto& e : opts.extra_env) env_s.push_back(e);
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Memory files, not pipes: nobody reads while this thread traces, and a full pipe would block
  // the program until the deadline.
  int out = memfd_create("gated-stdout", MFD_CLOEXEC);
  int err = memfd_create("gated-stderr", MFD_CLOEXEC);
  if (out < 0 || err < 0) return res;
  pid_t pid = fork();
  if (pid < 0) return res;
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out, 1);
    dup2(err, 2);
    // 124, 126 and 127 mean the same as in RunResult; 125 here means that tracing could not start.
    if (EnterTestNamespaces(opts.mount_table.c_str(), opts.net_namespace.c_str()) != nullptr) _exit(124);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    kill(getpid(), SIGSTOP);  // the tracer sets its options meanwhile
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  // A program that hangs is killed at the deadline.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate also covers a program that ends before this wait begins, when the notification
    // would find no waiter.
    if (!cv.wait_for(lock, std::chrono::milliseconds(opts.timeout_ms), [&] { return done; })) {
      killed = true;
      kill(pid, SIGKILL);
    }
  });

  int st = 0;
  if (waitpid(pid, &st, __WALL) == pid && WIFSTOPPED(st)) {
    // TRACESYSGOOD sets bit 0x80 in the signal of system call stops, which tells them from a real
    // SIGTRAP; TRACECLONE brings new threads under the trace by themselves.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  }
  for (;;) {
    pid_t tid = waitpid(-1, &st, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: every thread is gone
    }
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      if (tid == pid) {
        if (WIFEXITED(st)) {
          res.run.status = WEXITSTATUS(st);
        } else {
          res.run.status = 128 + WTERMSIG(st);
        }
        // The leader is reported after every other thread: the program is
        // gone. Children of the test's own (a server, say) may live on.
        break;
      }
      continue;
    }
    if (!WIFSTOPPED(st)) continue;
    const int sig = WSTOPSIG(st);
    // An exec event arrives as 0x4057f: signal 5 (SIGTRAP), event 4. Ordinary signal stops have
    // event 0.
    const int event = st >> 16;
    long deliver = 0;
    if (sig == (SIGTRAP | 0x80)) {
      if (!res.fired) {
        struct __ptrace_syscall_info info;
        long n = ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info);
        // A call stops its thread at entry and again at exit; only the entry is shown to the
        // callback.
        if (n > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          GateCall call;
          call.tid = tid;
          call.nr = static_cast<long>(info.entry.nr);
          for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
          if (opts.at_entry && opts.at_entry(call)) res.fired = true;
        }
      }
    } else if (sig == SIGTRAP && event != 0) {
      // clone and exec events: nothing to deliver
    } else if (sig != SIGSTOP) {
      deliver = sig;  // a signal of the program's own
    }
    // SIGSTOP: a new thread's first stop; never delivered.
    ptrace(res.fired ? PTRACE_CONT : PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(deliver));
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    // The killed program was recorded as 128 + 9 = 137; the flag turns that into the time limit's
    // -1.
    if (killed) res.run.status = -1;
  }
  cv.notify_all();
  watchdog.join();

  auto slurp = [](int fd) {
    std::string s;
    char buf[65536];
    off_t off = 0;
    // The program's writes moved the file offset it shares with this descriptor, so reading goes
    // by explicit position from 0.
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, off)) > 0; off += n) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  res.run.out = slurp(out);
  res.run.err = slurp(err);
  return res;
}

}  // namespace xoq::testsupport
