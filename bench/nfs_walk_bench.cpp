// NFS client benchmarks against a real server (run by bench/nfs_walk_bench.sh
// inside scripts/nfs-test-server.sh).
//
//   nfs_walk_bench ceiling SERVER EXPORT SECONDS CALLERS [DIR]
//       GETATTR of the export root (or, with DIR inside the export, the
//       first 32768-byte READDIRPLUS reply of DIR) from CALLERS tasks at
//       once over 8 connections for SECONDS: the RPCs per second the server
//       answers.
//   nfs_walk_bench walk SERVER EXPORT PATH
//       A recursive walk of PATH (inside the export) with the tree walker,
//       reading every entry's attributes; prints entries and seconds.
//   nfs_walk_bench walk-counted SERVER EXPORT PATH
//       The same walk with the NFS calls passing an in-process counting
//       proxy: prints the calls by procedure and the walk's RPC rate.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/credential.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"
#include "pkgs/xoqcore/frame/performance_settings.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "testsupport/nfs/nfs_fixture.h"
#include "testsupport/nfs/rpc_proxy.h"

namespace {

using namespace xoq;
using Clock = std::chrono::steady_clock;

// Describes a mount without making one, so the client can be run with nothing mounted. The mount
// point equals the export path, so a path has the same form on both sides: with export /data,
// /data/a is /data/a on the server too.
MountInfoPtr Mount(const std::string& server, const std::string& export_path) {
  auto m = std::make_shared<MountInfo>();
  m->NfsServerAddr = server;
  m->NfsServerExport = export_path;
  m->MountPointPath = export_path;
  m->NfsVersion = kNFSv3;
  return m;
}

// Gets the ports from the portmapper, the root handle from the mount service, then opens the NFS
// connections and lets the callers repeat one call until time is up. The order is fixed, as each
// step needs the result of the one before.
int Ceiling(const std::string& server, const std::string& export_path, double seconds,
            int callers, const std::string& dir) {
  auto mi = Mount(server, export_path);
  auto ports = nfs::GetPortMapping(*mi, 30, 2);
  if (!ports.ok()) {
    std::fprintf(stderr, "portmapper: %s\n", ErrorText(ports.err).c_str());
    return 1;
  }
  auto mrpc = nfs::NewRPC(nfs::NewConnectionPool(server, 1, ports.value[nfs::kMountProgram]), 4, 30);
  auto fh = nfs::Mount(*mrpc, export_path);
  // Stopped before the result is checked, so that this short-lived client is shut down on the
  // failing way out too.
  mrpc->Stop();
  if (!fh.ok()) {
    std::fprintf(stderr, "mount: %s\n", ErrorText(fh.err).c_str());
    return 1;
  }
  auto rpc = nfs::NewRPC(nfs::NewConnectionPool(server, 8, ports.value[nfs::kNfsProgram]), 1024, 30);
  auto cred = nfs::CurrentAuthUnix();
  nfs::Nfs_Fh3 target = fh.value;
  // Stops the client when it goes: keep it for the whole run.
  std::shared_ptr<nfs::NfsServer> fs;
  if (!dir.empty()) {
    fs = std::make_shared<nfs::NfsServer>(rpc, export_path, kReadWrite, cred.value, fh.value);
    auto d = fs->GetFile(dir);
    if (!d.ok()) {
      std::fprintf(stderr, "GetFile: %s\n", ErrorText(d.err).c_str());
      return 1;
    }
    // The cast is unchecked and relies on NfsServer handing out NfsFile objects. The handle is
    // copied into target, so the file object may go at the end of this block.
    target = static_cast<nfs::NfsFile&>(*d.value).fh();
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> failed{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < callers; ++i) {
    // The threads capture by reference, so the locals above must live until the joins below. The
    // call and its arguments are built inside, so callers share no request; they do share the
    // client, the two counters and the stop flag.
    threads.emplace_back([&] {
      nfs::CallBody call;
      call.Prog = nfs::kNfsProgram;
      call.Vers = nfs::kNfsVersion;
      call.Proc = nfs::NFSPROC3_GETATTR;
      call.Cred = cred.value;
      nfs::GETATTRargs args;
      args.Fh = target;
      nfs::READDIRPLUS3args rargs;
      rargs.Dir = target;
      // No cookie is set, so the call asks for the start of the directory each time instead of
      // paging on. This keeps the work per call the same.
      rargs.Dircount = 32768;
      rargs.Maxcount = 32768;
      if (!dir.empty()) call.Proc = nfs::NFSPROC3_READDIRPLUS;
      // Relaxed order is enough, as the flag guards no other data. A caller sees it between calls,
      // so a call in flight is finished and counted.
      while (!stop.load(std::memory_order_relaxed)) {
        Error err;
        int32_t status = 0;
        if (dir.empty()) {
          nfs::GETATTRres res;
          err = rpc->RPCSend(call, args, &res);
          status = res.Status;
        } else {
          // A new result for each call, so that entries from earlier replies don't pile up in it.
          nfs::READDIRPLUS3res res;
          err = rpc->RPCSend(call, rargs, &res);
          status = res.Status;
        }
        // Two kinds of failure: err means the call itself went wrong, a status other than 0 that
        // the server answered with an NFS error. Both go to failed and stay out of the rate.
        if (err || status != 0) {
          failed.fetch_add(1);
        } else {
          done.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, so calls that end late are matched by their time. With SECONDS 10 and a
  // last reply at 10.2 s, the count is divided by 10.2.
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Has to follow the joins, since the callers use the client up to their last call.
  rpc->Stop();
  std::printf("ceiling %s server=%s callers=%d rpcs=%llu failed=%llu seconds=%.2f rpcs_per_s=%.0f\n",
              dir.empty() ? "GETATTR" : "READDIRPLUS", server.c_str(), callers,
              static_cast<unsigned long long>(done.load()),
              static_cast<unsigned long long>(failed.load()), secs, done.load() / secs);
  return 0;
}

struct Settings : PerformanceSettingsProvider {
  // The NFS defaults of the programs.
  int64_t GetBatchSize() const override { return 1000; }
  int64_t GetMaxConcurrentBatches() const override { return 100; }
  int64_t GetMaxConcurrentDirs() const override { return 1000; }
};

// Both ways end in the same walk and differ in how the file system is connected and in when the
// clock starts.
int Walk(const std::string& server, const std::string& export_path, const std::string& path,
         bool counted) {
  // For a plain walk the time includes connecting to the server; the counted walk sets the clock
  // again once it is connected.
  auto start = Clock::now();
  // Declared before fs, so it is destroyed after it: the file system goes while the proxy it talks
  // through is still there.
  std::unique_ptr<testsupport::RpcProxy> proxy;
  Result<FileSystemPtr> fs;
  if (counted) {
    testsupport::RpcProxy::Options opts;
    opts.upstream_addr = server;
    auto p = testsupport::RpcProxy::Start(opts);
    if (!p.ok()) return 1;
    proxy = std::move(p.value);
    auto nfs = testsupport::ConnectNfsVia(server, proxy->port(), export_path, true, 8, 1024);
    if (!nfs.ok()) {
      std::fprintf(stderr, "connect: %s\n", ErrorText(nfs.err).c_str());
      return 1;
    }
    fs = FileSystemPtr(nfs.value);
    // Leaves the start of the proxy and the connecting out of the time, so seconds from the two
    // modes don't cover the same work.
    start = Clock::now();
  } else {
    fs = nfs::NewNFSServer(Mount(server, export_path), 8, 1024, 4, 30, true);
  }
  // One check for both branches.
  if (!fs.value) {
    std::fprintf(stderr, "NewNFSServer: %s\n", ErrorText(fs.err).c_str());
    return 1;
  }
  auto root = fs.value->GetFile(path);
  if (!root.ok()) {
    std::fprintf(stderr, "GetFile: %s\n", ErrorText(root.err).c_str());
    return 1;
  }
  // Atomic, as the walker may run several batches at once.
  std::atomic<uint64_t> entries{0};
  std::atomic<uint64_t> bytes{0};
  Settings settings;
  auto walker = NewWalkerBuilder(
      settings, [](const FilePtr&) { return true; },
      [&](const FileBatch& batch) {
        // Summed locally first, so a batch of 1000 files costs two atomic additions instead of up
        // to two thousand.
        uint64_t sum = 0;
        for (const auto& f : batch) {
          auto a = f->Attributes();
          // A file whose attributes can't be read adds no bytes but is still counted as an entry.
          if (a.ok()) sum += a.value->Size();
        }
        entries.fetch_add(batch.size(), std::memory_order_relaxed);
        bytes.fetch_add(sum, std::memory_order_relaxed);
      },
      [](const FilePtr&) {}, kWalkerStrategyQueue);
  // The totals are read right after this, which relies on Walk having finished its batches when it
  // returns.
  Error err = walker->Walk(root.value);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("walk server=%s entries=%llu bytes=%llu seconds=%.3f err=%s\n", server.c_str(),
              static_cast<unsigned long long>(entries.load()),
              static_cast<unsigned long long>(bytes.load()), secs, ErrorText(err).c_str());
  if (proxy) {
    uint64_t total = 0;
    // NFSv3 numbers its procedures from 0 to 21, so 64 covers them all. Those without calls are
    // left out of the list.
    for (uint32_t proc = 0; proc < 64; ++proc) {
      uint64_t n = proxy->ForwardedCalls(proc);
      if (n == 0) continue;
      total += n;
      std::printf("  procedure %u: %llu calls\n", proc, static_cast<unsigned long long>(n));
    }
    std::printf("walk rpcs=%llu rpcs_per_s=%.0f\n", static_cast<unsigned long long>(total),
                total / secs);
  }
  // The figures are printed even when the walk failed; the exit status then tells that they may be
  // partial.
  return err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // argc includes the program's name, so 6 means no DIR and 7 means DIR was given. An empty DIR
  // selects GETATTR in Ceiling.
  if (mode == "ceiling" && (argc == 6 || argc == 7)) {
    return Ceiling(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]), argc == 7 ? argv[6] : "");
  }
  if (mode == "walk" && argc == 5) return Walk(argv[2], argv[3], argv[4], false);
  if (mode == "walk-counted" && argc == 5) return Walk(argv[2], argv[3], argv[4], true);
  std::fprintf(stderr,
               "usage: nfs_walk_bench ceiling SERVER EXPORT SECONDS CALLERS [DIR]\n"
               "       nfs_walk_bench walk|walk-counted SERVER EXPORT PATH\n");
  // Wrong usage gives 2, so a script can tell it from a run that failed, which gives 1.
  return 2;
}
