/*
 * Provides both ends of a small exchange: EchoCall sends two numbers as a Mapping, and the handler
 * decodes them with CallArgs and answers with a value computed from both, so a test can tell
 * whether a reply belongs to its call.
 */
#include "testsupport/rpc/rpc_harness.h"

#include "pkgs/xoqcore/nfs/wire/records_rpc.h"

namespace xoq::testsupport {

nfs::Mapping CallArgs(const FakeRpcServer::Call& call) {
  nfs::Record r = nfs::Record::Borrow(call.args);
  nfs::XdrDecoder dec(r);
  nfs::Mapping m;
  m.Unmarshal(dec);
  return m;
}

FakeRpcServer::Handler EchoHandler() {
  return [](FakeRpcServer& server, const FakeRpcServer::Call& call) {
    nfs::Mapping m = CallArgs(call);
    nfs::GETPORTres res;
    // For example, 2 and 3 give 2 * 65536 + 3 = 131075.
    res.Val = EchoValue(m.Prog, m.Vers);
    server.Reply(call.conn, call.header.Xid, res);
  };
}

nfs::CallBody TestCallBody() {
  return nfs::CallBody{nfs::kRpcVersion, nfs::kPortmapProgram, nfs::kPortmapVersion,
                       nfs::PMAPPROC_GETPORT, nfs::AuthNull(), nfs::AuthNull()};
}

Error EchoCall(nfs::RPCService& rpc, uint32_t prog, uint32_t vers, uint32_t* val) {
  nfs::Mapping m;
  m.Prog = prog;
  m.Vers = vers;
  nfs::GETPORTres res;
  Error err = rpc.RPCSend(TestCallBody(), m, &res);
  *val = res.Val;
  return err;
}

}  // namespace xoq::testsupport
