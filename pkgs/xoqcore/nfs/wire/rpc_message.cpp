/*
 * Writes and reads the fixed words that frame an RPC call or reply around its argument or result
 * record. The encoders append to the caller's XdrEncoder and the decoders advance the caller's
 * XdrDecoder, so the same object carries on with the record right after the header. Both objects
 * keep their first error, which lets a run of words be handled with one check at the end. The
 * transaction id of a reply must be read before DecodeReplyHeader, which starts at the message
 * type.
 */
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"

namespace xoq::nfs {

Error EncodeCall(XdrEncoder& enc, uint32_t xid, const CallBody& call, const Serializable& args) {
  enc.PutUint32(xid);
  enc.PutUint32(kMsgCall);
  call.Encode(enc);
  if (!enc.ok()) return enc.err();
  if (Error err = args.Marshal(enc)) return err;
  return enc.err();
}

Error DecodeCallHeader(XdrDecoder& dec, CallHeader* header) {
  header->Xid = dec.Uint32();
  uint32_t type = dec.Uint32();
  // A word missing from a short record reads as 0, which is also CALL, so the decoder is checked
  // before the type is compared.
  if (!dec.ok()) return dec.err();
  if (type != kMsgCall) return Errorf("expecting CALL: {}", type);
  header->Body.Decode(dec);
  return dec.err();
}

Error DecodeReplyHeader(XdrDecoder& dec) {
  uint32_t type = dec.Uint32();
  if (type != kMsgReply) return Errorf("expecting REPLY: {}", type);
  uint32_t reply_stat = dec.Uint32();
  if (reply_stat == kMsgDenied) {
    uint32_t reject_stat = dec.Uint32();
    if (reject_stat == kRejectRpcMismatch) return NewError("rpc: unreachable");
    return Errorf("rpc: unknown reject_stat: {}", reject_stat);
  }
  if (reply_stat != kMsgAccepted) return Errorf("rpc: unknown reply_stat: {}", reply_stat);
  OpaqueAuth verf;
  verf.Decode(dec);
  // Also catches a missing reply status: it reads as 0 (accepted), and the decoder's sticky error
  // surfaces here. A record holding just the word 1 ends this way.
  if (!dec.ok()) return Errorf("error decoding rpc reply: {}", dec.err());
  uint32_t accept_stat = dec.Uint32();
  switch (accept_stat) {
    case kAcceptSuccess:
      // A record that ends before the accept status reads as success here
      // and then fails where the result record begins.
      return nullptr;
    case kAcceptProgUnavail:
      return NewError("rpc: PROG_UNAVAIL");
    case kAcceptProgMismatch:
      return NewError("rpc: PROG_MISMATCH");
    case kAcceptProcUnavail:
      return NewError("rpc: PROC_UNAVAIL");
    case kAcceptGarbageArgs:
      return NewError("rpc: GARBAGE_ARGS");
    case kAcceptSystemErr:
      return NewError("rpc: SYSTEM_ERR");
    default:
      return Errorf("rpc: unknown accepted_stat: {}", accept_stat);
  }
}

Error EncodeAcceptedReply(XdrEncoder& enc, uint32_t xid, const Serializable* result,
                          const OpaqueAuth& verf) {
  enc.PutUint32(xid);
  enc.PutUint32(kMsgReply);
  enc.PutUint32(kMsgAccepted);
  verf.Encode(enc);
  enc.PutUint32(kAcceptSuccess);
  // The success status is in the output before the result is marshaled, so after a failure the
  // bytes already there look like a successful reply and must be dropped.
  if (!enc.ok()) return enc.err();
  if (result != nullptr) {
    if (Error err = result->Marshal(enc)) return err;
  }
  return enc.err();
}

void EncodeAcceptedStatus(XdrEncoder& enc, uint32_t xid, uint32_t accept_stat, uint32_t low,
                          uint32_t high) {
  enc.PutUint32(xid);
  enc.PutUint32(kMsgReply);
  enc.PutUint32(kMsgAccepted);
  AuthNull().Encode(enc);
  enc.PutUint32(accept_stat);
  if (accept_stat == kAcceptProgMismatch) {
    enc.PutUint32(low);
    enc.PutUint32(high);
  }
}

void EncodeDeniedReply(XdrEncoder& enc, uint32_t xid, uint32_t reject_stat, uint32_t low,
                       uint32_t high) {
  enc.PutUint32(xid);
  enc.PutUint32(kMsgReply);
  enc.PutUint32(kMsgDenied);
  enc.PutUint32(reject_stat);
  // The two layouts differ in length: xid 9 with versions 2 and 2 gives the words 9, 1, 1, 0, 2,
  // 2, while an AUTH_ERROR ends after its single status word.
  if (reject_stat == kRejectRpcMismatch) {
    enc.PutUint32(low);
    enc.PutUint32(high);
  } else {
    enc.PutUint32(low);
  }
}

}  // namespace xoq::nfs
