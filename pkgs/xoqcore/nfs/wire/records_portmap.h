// Portmapper version 2 records (RFC 1833): the GETPORT call and its answer.
#ifndef XOQCORE_NFS_WIRE_RECORDS_PORTMAP_H_
#define XOQCORE_NFS_WIRE_RECORDS_PORTMAP_H_

#include <cstdint>

#include "pkgs/xoqcore/nfs/wire/records_base.h"

namespace xoq::nfs {

constexpr uint32_t PMAPPROC_GETPORT = 3;
constexpr uint32_t kPortmapPort = 111;
constexpr uint32_t IPPROTO_TCP_NUMBER = 6;

// The GETPORT argument; the client sends Prot 6 (TCP) and Port 0.
struct Mapping : XdrMessage<Mapping> {
  uint32_t Prog = 0;
  uint32_t Vers = 0;
  uint32_t Prot = IPPROTO_TCP_NUMBER;
  uint32_t Port = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Mapping&) const = default;
};

// The GETPORT answer: the port, no status (0 when the program is unknown).
// (Not called Result: that is the suite's value-and-error type.)
struct GETPORTres : XdrMessage<GETPORTres> {
  uint32_t Val = 0;
  void Encode(XdrEncoder& enc) const { enc.PutUint32(Val); }
  void Decode(XdrDecoder& dec) { Val = dec.Uint32(); }
  bool operator==(const GETPORTres&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RECORDS_PORTMAP_H_
