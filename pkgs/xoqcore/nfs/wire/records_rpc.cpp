/*
 * Encodes and decodes the RPC call body and the credentials nested in it. CallBody ends with two
 * OpaqueAuth values, whose bodies travel as length-prefixed bytes that are not interpreted here.
 */
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"

namespace xoq::nfs {

void OpaqueAuth::Encode(XdrEncoder& enc) const {
  enc.PutInt32(AuthFlavor);
  enc.PutOpaque(Opaque);
}

void OpaqueAuth::Decode(XdrDecoder& dec) {
  AuthFlavor = dec.Int32();
  dec.Opaque(&Opaque);
}

// Built once, on first use; the reference stays valid for later callers.
const OpaqueAuth& AuthNull() {
  static const OpaqueAuth kNull{};
  return kNull;
}

void AuthUnix::Encode(XdrEncoder& enc) const {
  enc.PutUint32(Stamp);
  enc.PutString(Machinename);
  enc.PutUint32(Uid);
  enc.PutUint32(Gid);
  enc.PutUint32Array(Gids);
}

void AuthUnix::Decode(XdrDecoder& dec) {
  Stamp = dec.Uint32();
  dec.String(&Machinename);
  Uid = dec.Uint32();
  Gid = dec.Uint32();
  dec.Uint32Array(&Gids);
}

// Encodes this body into the string inside the result. With no name and no Gids that is five
// words, 20 bytes.
OpaqueAuth AuthUnix::Auth() const {
  OpaqueAuth a;
  a.AuthFlavor = kAuthSys;
  XdrEncoder enc(&a.Opaque);
  Encode(enc);
  return a;
}

void CallBody::Encode(XdrEncoder& enc) const {
  enc.PutUint32(RpcVers);
  enc.PutUint32(Prog);
  enc.PutUint32(Vers);
  enc.PutUint32(Proc);
  Cred.Encode(enc);
  Verf.Encode(enc);
}

void CallBody::Decode(XdrDecoder& dec) {
  RpcVers = dec.Uint32();
  Prog = dec.Uint32();
  Vers = dec.Uint32();
  Proc = dec.Uint32();
  Cred.Decode(dec);
  Verf.Decode(dec);
}

}  // namespace xoq::nfs
