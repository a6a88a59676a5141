// A TCP proxy for ONC RPC in front of an NFS server (tests and benchmarks).
//
// Every accepted connection gets its own upstream connection. Calls travel
// upstream and replies back unchanged (re-framed as one fragment per
// record), except:
//   - NFSLOG (program 100003, procedure 1024) is answered by the proxy itself
//     with status 0 on connections for which answer_nfslog says so, and its
//     arguments are kept (NfsLogCalls) and, when a log path is given,
//     appended there as one line each;
//   - a test may rewrite replies (rewrite_reply) or answer calls itself
//     (intercept_call) to play a faulty server.
// Two threads per connection move the bytes (a finished connection is
// closed and forgotten at once, so a long-running proxy keeps no descriptors); a record is copied once into
// a batch that is written with one write per read, so the proxy costs about
// what the kernel's loopback costs.
#ifndef TESTSUPPORT_NFS_RPC_PROXY_H_
#define TESTSUPPORT_NFS_RPC_PROXY_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::testsupport {

// The arguments of one NFSLOG call as the proxy received them.
struct NfsLogCall {
  std::string version;
  uint32_t tool_id = 0;
  std::string nfs_vers;
  int32_t cred_flavor = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> gids;
  std::string local_addr;  // the address the client had connected to
};

// The call fields a hook sees. body is the whole RPC message (no record mark).
struct RpcCallInfo {
  uint32_t xid = 0;
  uint32_t prog = 0;
  uint32_t vers = 0;
  uint32_t proc = 0;
};

class RpcProxy {
 public:
  struct Options {
    std::string listen_addr = "127.0.0.1";
    uint16_t listen_port = 0;  // 0: any free port
    std::string upstream_addr = "127.0.0.1";
    uint16_t upstream_port = 2049;
    // Whether NFSLOG is answered on a connection accepted at local_addr
    // (default: always).
    std::function<bool(const std::string& local_addr)> answer_nfslog;
    // Appends one line per NFSLOG answered.
    std::string nfslog_path;
    // May replace a reply (the whole RPC message) to the call described.
    std::function<void(const RpcCallInfo& call, std::string* reply)> rewrite_reply;
    // May answer a call (the whole RPC message) itself: a reply message to
    // send back instead of forwarding, or nothing to forward it.
    std::function<std::optional<std::string>(const RpcCallInfo& call, const std::string& body)>
        intercept_call;
  };

  static Result<std::unique_ptr<RpcProxy>> Start(Options options);
  ~RpcProxy();

  uint16_t port() const { return port_; }
  std::vector<NfsLogCall> NfsLogCalls() const;
  // Calls forwarded upstream so far, by procedure (NFS program only).
  uint64_t ForwardedCalls(uint32_t proc) const;
  // Stops accepting, closes every connection and joins the threads.
  void Stop();

  struct Conn;

 private:
  explicit RpcProxy(Options options) : opts_(std::move(options)) {}
  void AcceptLoop();
  void ClientToUpstream(const std::shared_ptr<Conn>& c);
  void UpstreamToClient(const std::shared_ptr<Conn>& c);
  void ThreadDone(const std::shared_ptr<Conn>& c);

  Options opts_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable threads_done_;  // a connection was closed
  std::vector<std::shared_ptr<Conn>> conns_;  // open connections
  std::vector<NfsLogCall> nfslog_calls_;
  std::vector<uint64_t> forwarded_;  // by NFS procedure number (< 64)
};

// Parses "A.B.C.D:PORT".
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port);

// Replaces the portmapper's TCP registration of program/version with port
// (rpcbind on 127.0.0.1:111, portmapper version 2 UNSET then SET).
Error RegisterWithPortmapper(uint32_t prog, uint32_t vers, uint16_t port);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_NFS_RPC_PROXY_H_
