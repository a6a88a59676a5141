// ONC RPC message headers (RFC 5531) around the records.
//
// A call message is: transaction id, message type 0 (CALL), the CallBody,
// then the argument record. A reply is: transaction id, message type 1
// (REPLY), the reply status and, when accepted, the verifier and the accept
// status, then (on success) the result record.
//
// The client side uses EncodeCall and DecodeReplyHeader; test servers and
// proxies use DecodeCallHeader and the Encode*Reply helpers.
#ifndef XOQCORE_NFS_WIRE_RPC_MESSAGE_H_
#define XOQCORE_NFS_WIRE_RPC_MESSAGE_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/records_base.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"

namespace xoq::nfs {

// Encodes the transaction id, CALL, the call body and the arguments.
// Returns the first failure (of the encoder or of args.Marshal).
Error EncodeCall(XdrEncoder& enc, uint32_t xid, const CallBody& call, const Serializable& args);

// The header of a received call.
struct CallHeader {
  uint32_t Xid = 0;
  CallBody Body;
};

// Reads the transaction id, the message type and the call body. Fails when
// the record is short or its message type is not CALL. On success the
// decoder stands at the arguments.
Error DecodeCallHeader(XdrDecoder& dec, CallHeader* header);

// Reads the reply header after the transaction id and turns it into the
// call's outcome: no error when the reply is accepted with success (the
// decoder then stands at the result record), otherwise the error the call
// fails with:
//   message type not 1:    "expecting REPLY: {}"
//   denied, RPC_MISMATCH:  "rpc: unreachable"
//   denied, other:         "rpc: unknown reject_stat: {}"
//   unknown reply status:  "rpc: unknown reply_stat: {}"
//   bad verifier:          "error decoding rpc reply: {}"
//   accept status 1..5:    "rpc: PROG_UNAVAIL", "rpc: PROG_MISMATCH",
//                          "rpc: PROC_UNAVAIL", "rpc: GARBAGE_ARGS",
//                          "rpc: SYSTEM_ERR"
//   other accept status:   "rpc: unknown accepted_stat: {}"
// The three header numbers are read without regard to decoding failures: a
// number missing from a short record counts as 0.
Error DecodeReplyHeader(XdrDecoder& dec);

// Reply encoders for servers. EncodeAcceptedReply writes the header with
// accept status 0 and then the result (which may be null for an empty
// result). EncodeAcceptedStatus writes an accepted reply with any other
// accept status (PROG_MISMATCH carries low and high versions).
// EncodeDeniedReply writes a denied reply (RPC_MISMATCH with low and high,
// AUTH_ERROR with an auth_stat in low).
Error EncodeAcceptedReply(XdrEncoder& enc, uint32_t xid, const Serializable* result,
                          const OpaqueAuth& verf = AuthNull());
void EncodeAcceptedStatus(XdrEncoder& enc, uint32_t xid, uint32_t accept_stat, uint32_t low = 0,
                          uint32_t high = 0);
void EncodeDeniedReply(XdrEncoder& enc, uint32_t xid, uint32_t reject_stat, uint32_t low = 0,
                       uint32_t high = 0);

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RPC_MESSAGE_H_
