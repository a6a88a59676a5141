// The RPC client against the fake server: calls per second sent and
// replies per second decoded, for many callers over 8 connections and over
// one. By default client and server share one process (the CPU figure is
// theirs together); with --split the server runs in a child process and the
// CPU figure is the client's alone.
//
// Run by hand: rpc_bench [--split] [seconds per case [connections callers max-rpcs]].
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_client.h"
#include "testsupport/rpc/rpc_harness.h"

namespace {

using namespace xoq;  // NOLINT
using Clock = std::chrono::steady_clock;

// CPU seconds of this process.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A fake server in a child process; the child lives until the pipe closes.
class ChildServer {
 public:
  ChildServer() {
    int to_parent[2], to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(to_parent[0]);
      close(to_child[1]);
      {
        testsupport::FakeRpcServer server(testsupport::EchoHandler());
        server.SetLogCalls(false);
        uint32_t port = server.port();
        if (write(to_parent[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
        char c;
        while (read(to_child[0], &c, 1) > 0) {
        }
      }
      _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    done_fd_ = to_child[1];
    if (read(to_parent[0], &port_, sizeof(port_)) != sizeof(port_)) std::abort();
    close(to_parent[0]);
  }
  ~ChildServer() {
    close(done_fd_);
    waitpid(pid_, nullptr, 0);
  }
  uint32_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int done_fd_ = -1;
  uint32_t port_ = 0;
};

void RunCase(bool split, int connections, int callers, int max_rpcs, double seconds) {
  std::unique_ptr<ChildServer> child;
  std::unique_ptr<testsupport::FakeRpcServer> local;
  uint32_t port;
  if (split) {
    child = std::make_unique<ChildServer>();
    port = child->port();
  } else {
    local = std::make_unique<testsupport::FakeRpcServer>(testsupport::EchoHandler());
    local->SetLogCalls(false);
    port = local->port();
  }
  auto rpc = nfs::NewRPC(nfs::NewConnectionPool("127.0.0.1", connections, port), max_rpcs, 30);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0}, replies{0}, errors{0};
  WaitGroup wg;
  uint32_t val;
  for (int i = 0; i < connections * 2; ++i) testsupport::EchoCall(*rpc, 0, 0, &val);  // dial all
  auto start = Clock::now();
  double cpu_start = CpuSeconds();
  for (int c = 0; c < callers; ++c) {
    wg.Add(1);
    Spawn([&, c] {
      uint32_t v;
      uint32_t i = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        sent.fetch_add(1, std::memory_order_relaxed);
        if (testsupport::EchoCall(*rpc, c, i & 0xffff, &v) != nullptr ||
            v != testsupport::EchoValue(c, i & 0xffff)) {
          errors.fetch_add(1);
        } else {
          replies.fetch_add(1, std::memory_order_relaxed);
        }
        ++i;
      }
      wg.Done();
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  int64_t sent_at_end = sent.load();
  int64_t replies_at_end = replies.load();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = CpuSeconds() - cpu_start;
  stop.store(true);
  wg.Wait();
  rpc->Stop();
  std::printf("%2d connections %5d callers max-rpcs %5d: %9.0f calls/s sent %9.0f replies/s "
              "decoded, %6.1f us CPU per call (%s) (%lld errors)\n",
              connections, callers, max_rpcs, sent_at_end / elapsed, replies_at_end / elapsed,
              replies_at_end > 0 ? cpu * 1e6 / replies_at_end : 0.0,
              split ? "client" : "client+server", static_cast<long long>(errors.load()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool split = argc > 1 && std::strcmp(argv[1], "--split") == 0;
  if (split) {
    --argc;
    ++argv;
  }
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (argc > 4) {
    RunCase(split, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), seconds);
    return 0;
  }
  RunCase(split, 8, 1024, 1024, seconds);
  RunCase(split, 1, 1024, 1024, seconds);
  RunCase(split, 8, 64, 1024, seconds);
  RunCase(split, 1, 1, 1024, seconds);
  return 0;
}
