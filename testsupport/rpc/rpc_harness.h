// A fake RPC server and an RPC client connected to it, for the RPC layer's
// tests and benchmark. Calls carry a Mapping (Prog, Vers) and are answered
// with a GETPORTres; EchoValue is what the echo handler answers.
#ifndef TESTSUPPORT_RPC_RPC_HARNESS_H_
#define TESTSUPPORT_RPC_RPC_HARNESS_H_

#include <memory>

#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_client.h"
#include "testsupport/rpc/fake_rpc_server.h"

namespace xoq::testsupport {

inline uint32_t EchoValue(uint32_t prog, uint32_t vers) { return prog * 65536u + vers; }

// The Mapping of a received call (zero values when it does not decode).
nfs::Mapping CallArgs(const FakeRpcServer::Call& call);

// Answers every call at once with EchoValue of its arguments.
FakeRpcServer::Handler EchoHandler();

// The call every test sends: portmapper GETPORT, AUTH_NULL.
nfs::CallBody TestCallBody();

// Sends Mapping{prog, vers} and returns the answer's value in *val.
Error EchoCall(nfs::RPCService& rpc, uint32_t prog, uint32_t vers, uint32_t* val);

struct RpcHarness {
  RpcHarness(FakeRpcServer::Handler handler, int connections, int max_rpcs,
             int64_t retry_seconds = 30)
      : server(std::move(handler)),
        rpc(nfs::NewRPC(nfs::NewConnectionPool("127.0.0.1", connections, server.port()),
                        max_rpcs, retry_seconds)) {}
  ~RpcHarness() { rpc->Stop(); }
  FakeRpcServer server;
  std::shared_ptr<nfs::RPCService> rpc;
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_RPC_RPC_HARNESS_H_
