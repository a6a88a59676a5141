/*
 * Runs a private NFS server as a child process and steers it through a pipe, signals and files.
 * Start forks bash on the script, waits for the settings file that the script's command writes,
 * and derives env_, state_path_ and net_namespace_ from it. Stop and StartAgain need those, so
 * they come after a successful Start; both go through Signal, which sends a signal and polls the
 * state file for the outcome. The destructor closes the pipe, which ends the command, and reaps
 * the script.
 */
#include "testsupport/nfs/own_nfs_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace xoq::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to come up or go down (ganesha needs well
// under a second here; a loaded machine gets room).
constexpr auto kServerDeadline = std::chrono::seconds(60);

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// KEY=VALUE lines (values without line ends, as the script's are).
std::map<std::string, std::string> ParseEnvLines(const std::string& text) {
  std::map<std::string, std::string> vars;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so "A=b=c" gives key A and value "b=c". A line without '=' is
    // skipped, and a repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

}  // namespace

std::string OwnNfsServer::Start() {
  if (::geteuid() != 0) return "an NFS server of the test's own needs root";
  const std::string source = Env("XOQ_SOURCE_DIR"), build = Env("XOQ_BUILD_DIR");
  if (source.empty() || build.empty()) return "XOQ_SOURCE_DIR and XOQ_BUILD_DIR not set";
  const std::string script = source + "/scripts/nfs-test-server.sh";
  const std::string proxy = build + "/testsupport/nfs/xoq_nfs_proxy";
  if (::access(script.c_str(), R_OK) != 0) return "no " + script;
  if (::access(proxy.c_str(), X_OK) != 0) return "no NFSLOG proxy at " + proxy;
  dir_.emplace(TempDirOptions{.prefix = "xoq-own-nfs", .mode = 0755});
  // The sh command gets env_file as its $0. It writes "$0.tmp" and renames it, so the polling loop
  // below cannot find a half-written file.
  const std::string env_file = dir_->Sub("env"), log = dir_->Sub("server.log");

  // The script's command writes the settings it was given and then waits
  // for its standard input to end.
  std::vector<std::string> argv_s = {
      "/bin/bash", script, "/bin/sh", "-c", "env > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec cat > /dev/null",
      env_file};
  std::vector<std::string> env_s = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C",
                                    "XOQ_NFS_PROXY_BIN=" + proxy};
  // These pointers refer into argv_s and env_s, which must stay unchanged until execve. They are
  // built before the fork so that the child need not allocate.
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  int control[2];
  // Without O_CLOEXEC the child would keep a write end of its own standard input, and cat would
  // not see the end when the test closes control[1].
  if (::pipe2(control, O_CLOEXEC) != 0) return "pipe failed";
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = ::fork();
  if (pid == 0) {
    // System calls only: the test process has threads.
    ::dup2(control[0], 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(control[0]);
  if (log_fd >= 0) ::close(log_fd);
  if (pid < 0) {
    ::close(control[1]);
    return "fork failed";
  }
  pid_ = pid;
  control_fd_ = control[1];

  const auto deadline = Clock::now() + kServerDeadline;
  while (::access(env_file.c_str(), R_OK) != 0) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped: with -1 the destructor does not wait for it and Signal does
      // not reach a reused process number.
      pid_ = -1;
      return "the NFS server script ended early: " + ReadWholeFile(log);
    }
    if (Clock::now() > deadline) return "the NFS server did not come up: " + ReadWholeFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::map<std::string, std::string> vars = ParseEnvLines(ReadWholeFile(env_file));
  auto lookup = [&](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  std::optional<NfsEnv> env = NfsEnvFrom(lookup);
  if (!env || env->proxy_server.empty() || lookup("XOQ_NFS_SERVER_PID").empty()) {
    return "the NFS server script gave no server with its proxy: " + ReadWholeFile(log);
  }
  env_ = *env;
  state_path_ = lookup("XOQ_NFS_SERVER_STATE");
  // A server process 4321 gives "/proc/4321/ns/net".
  net_namespace_ = "/proc/" + lookup("XOQ_NFS_SERVER_PID") + "/ns/net";
  return "";
}

Error OwnNfsServer::Signal(int sig, const std::string& want) {
  if (pid_ < 0) return NewError("OwnNfsServer: not started");
  // The state goes to "" first, so an old "running" is not taken for the
  // outcome of this request.
  if (::truncate(state_path_.c_str(), 0) != 0) return NewError("OwnNfsServer: cannot reset " + state_path_);
  if (::kill(pid_, sig) != 0) return NewError("OwnNfsServer: kill failed");
  const auto deadline = Clock::now() + kServerDeadline;
  for (;;) {
    // A state of "stopped\n" matches "stopped" once trimmed. The empty text left by the truncation
    // matches neither outcome, so polling goes on.
    const std::string state = Trimmed(ReadWholeFile(state_path_));
    if (state == want) return nullptr;
    if (state == "failed") return NewError("OwnNfsServer: the server did not come up again");
    if (Clock::now() > deadline) return NewError("OwnNfsServer: no \"" + want + "\" in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Error OwnNfsServer::Stop() { return Signal(SIGUSR1, "stopped"); }

Error OwnNfsServer::StartAgain() { return Signal(SIGUSR2, "running"); }

Error OwnNfsServer::Restart() {
  if (Error e = Stop()) return e;
  return StartAgain();
}

OwnNfsServer::~OwnNfsServer() {
  // Closing comes first: waiting with the pipe still open would block, as the command ends only at
  // the end of its input.
  if (control_fd_ >= 0) ::close(control_fd_);
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace xoq::testsupport
