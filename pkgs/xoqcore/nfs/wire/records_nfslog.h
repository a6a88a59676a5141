// NFSLOG: the suite's own NFS procedure (1024) by which it reports its
// version and the calling program to the server.
#ifndef XOQCORE_NFS_WIRE_RECORDS_NFSLOG_H_
#define XOQCORE_NFS_WIRE_RECORDS_NFSLOG_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

constexpr uint32_t NFSPROC3_NFSLOG = 1024;

struct NFS3PROCLOGargs : XdrMessage<NFS3PROCLOGargs> {
  std::string Version;  // the suite's version text
  uint32_t ToolId = 0;  // the calling program's 16-bit tool id, widened
  std::string NfsVers;  // the mount's NFS version as text ("3")
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const NFS3PROCLOGargs&) const = default;
};

// After status 0: the server's Version number; -1: ErrMsg.
struct NFS3PROCLOGres : XdrMessage<NFS3PROCLOGres> {
  Nfsstat3 Status = 0;
  uint32_t Version = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const NFS3PROCLOGres&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RECORDS_NFSLOG_H_
