// ONC RPC version 2 records (RFC 5531): credentials and the call body.
//
// The message headers around them (transaction id, message type, reply
// status) are in rpc_message.h.
#ifndef XOQCORE_NFS_WIRE_RECORDS_RPC_H_
#define XOQCORE_NFS_WIRE_RECORDS_RPC_H_

#include <cstdint>
#include <string>
#include <vector>

#include "pkgs/xoqcore/nfs/wire/records_base.h"

namespace xoq::nfs {

constexpr uint32_t kRpcVersion = 2;

// Programs and versions the client calls.
constexpr uint32_t kPortmapProgram = 100000;
constexpr uint32_t kPortmapVersion = 2;
constexpr uint32_t kMountProgram = 100005;
constexpr uint32_t kMountVersion = 3;
constexpr uint32_t kNfsProgram = 100003;
constexpr uint32_t kNfsVersion = 3;

// rpc_auth_flavor.
constexpr int32_t kAuthNull = 0;
constexpr int32_t kAuthSys = 1;

// msg_type, reply_stat, accept_stat, reject_stat.
constexpr uint32_t kMsgCall = 0;
constexpr uint32_t kMsgReply = 1;
constexpr uint32_t kMsgAccepted = 0;
constexpr uint32_t kMsgDenied = 1;
constexpr uint32_t kAcceptSuccess = 0;
constexpr uint32_t kAcceptProgUnavail = 1;
constexpr uint32_t kAcceptProgMismatch = 2;
constexpr uint32_t kAcceptProcUnavail = 3;
constexpr uint32_t kAcceptGarbageArgs = 4;
constexpr uint32_t kAcceptSystemErr = 5;
constexpr uint32_t kRejectRpcMismatch = 0;
constexpr uint32_t kRejectAuthError = 1;

// opaque_auth: a flavour and its body.
struct OpaqueAuth {
  int32_t AuthFlavor = kAuthNull;
  std::string Opaque;

  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const OpaqueAuth&) const = default;
};

// The AUTH_NULL value (flavour 0, empty body): the verifier of every call
// and the credential of portmapper and MOUNT calls.
const OpaqueAuth& AuthNull();

// authsys_parms: the body of an AUTH_SYS credential.
struct AuthUnix {
  uint32_t Stamp = 0;
  std::string Machinename;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::vector<uint32_t> Gids;

  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  // The credential form: flavour 1 holding the XDR form of this body.
  OpaqueAuth Auth() const;
  bool operator==(const AuthUnix&) const = default;
};

// call_body: what follows the transaction id and message type of a call.
struct CallBody {
  uint32_t RpcVers = kRpcVersion;
  uint32_t Prog = 0;
  uint32_t Vers = 0;
  uint32_t Proc = 0;
  OpaqueAuth Cred;
  OpaqueAuth Verf;

  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const CallBody&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RECORDS_RPC_H_
