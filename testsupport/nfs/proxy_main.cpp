// xoq_nfs_proxy: the RPC proxy as a process, for the NFS test-server script
// and benchmarks.
//
//   xoq_nfs_proxy --listen ADDR:PORT --upstream ADDR:PORT
//                 [--passthrough-local ADDR] [--nfslog-log FILE] [--register]
//                 [--ready-file FILE]
//
// --passthrough-local: connections accepted at that local address forward
// NFSLOG unchanged (the server itself answers); all others get it answered.
// --register: the portmapper's TCP entry of NFS version 3 becomes this port.
// --ready-file: written once the proxy listens (and is registered).
// Runs until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/nfs/rpc_proxy.h"

int main(int argc, char** argv) {
  using xoq::testsupport::RpcProxy;
  RpcProxy::Options opts;
  std::string passthrough;
  std::string ready_file;
  bool do_register = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--listen") {
      if (!xoq::testsupport::ParseHostPort(value(), &opts.listen_addr, &opts.listen_port)) return 2;
    } else if (a == "--upstream") {
      if (!xoq::testsupport::ParseHostPort(value(), &opts.upstream_addr, &opts.upstream_port)) {
        return 2;
      }
    } else if (a == "--passthrough-local") {
      passthrough = value();
    } else if (a == "--nfslog-log") {
      opts.nfslog_path = value();
    } else if (a == "--register") {
      do_register = true;
    } else if (a == "--ready-file") {
      ready_file = value();
    } else {
      std::fprintf(stderr, "xoq_nfs_proxy: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!passthrough.empty()) {
    opts.answer_nfslog = [passthrough](const std::string& local) { return local != passthrough; };
  }
  // Every test process of a run connects through this one proxy.
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto proxy = RpcProxy::Start(opts);
  if (!proxy.ok()) {
    std::fprintf(stderr, "xoq_nfs_proxy: %s\n", xoq::ErrorText(proxy.err).c_str());
    return 1;
  }
  if (do_register) {
    if (xoq::Error err = xoq::testsupport::RegisterWithPortmapper(100003, 3, proxy.value->port())) {
      std::fprintf(stderr, "xoq_nfs_proxy: %s\n", xoq::ErrorText(err).c_str());
      return 1;
    }
  }
  if (!ready_file.empty()) {
    if (FILE* f = std::fopen(ready_file.c_str(), "w")) {
      std::fprintf(f, "%u\n", proxy.value->port());
      std::fclose(f);
    }
  }
  int sig = 0;
  sigwait(&set, &sig);
  proxy.value->Stop();
  return 0;
}
