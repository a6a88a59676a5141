/*
 * Writes and reads the MOUNT answer, with the shared status helpers choosing what follows the
 * status.
 */
#include "pkgs/xoqcore/nfs/wire/records_mount.h"

#include "pkgs/xoqcore/nfs/wire/records_rpc.h"

namespace xoq::nfs {

void Mountres3::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Fh.Encode(enc);
    enc.PutUint32(Auth_Flavors);
    // The ok() test ends a large count early once the encoder has failed.
    for (uint32_t i = 0; i < Auth_Flavors && enc.ok(); ++i) enc.PutInt32(kAuthSys);
  });
}

void Mountres3::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Fh.Decode(dec);
    Auth_Flavors = dec.Uint32();
  });
}

}  // namespace xoq::nfs
