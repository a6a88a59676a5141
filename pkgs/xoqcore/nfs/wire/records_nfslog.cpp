/*
 * Converts the NFSLOG call and reply to and from XDR: the arguments are a string, a number and a
 * string in fixed order, while the reply's Version depends on its status.
 */
#include "pkgs/xoqcore/nfs/wire/records_nfslog.h"

namespace xoq::nfs {

void NFS3PROCLOGargs::Encode(XdrEncoder& enc) const {
  enc.PutString(Version);
  enc.PutUint32(ToolId);
  enc.PutString(NfsVers);
}

void NFS3PROCLOGargs::Decode(XdrDecoder& dec) {
  dec.String(&Version);
  ToolId = dec.Uint32();
  dec.String(&NfsVers);
}

void NFS3PROCLOGres::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] { enc.PutUint32(Version); });
}

void NFS3PROCLOGres::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] { Version = dec.Uint32(); });
}

}  // namespace xoq::nfs
