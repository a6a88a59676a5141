/*
 * Moves a port mapping to and from XDR as four 32-bit words, 16 bytes in fixed order.
 */
#include "pkgs/xoqcore/nfs/wire/records_portmap.h"

namespace xoq::nfs {

void Mapping::Encode(XdrEncoder& enc) const {
  enc.PutUint32(Prog);
  enc.PutUint32(Vers);
  enc.PutUint32(Prot);
  enc.PutUint32(Port);
}

void Mapping::Decode(XdrDecoder& dec) {
  Prog = dec.Uint32();
  Vers = dec.Uint32();
  Prot = dec.Uint32();
  Port = dec.Uint32();
}

}  // namespace xoq::nfs
