// MOUNT version 3 records (RFC 1813): the MNT call and its answer.
#ifndef XOQCORE_NFS_WIRE_RECORDS_MOUNT_H_
#define XOQCORE_NFS_WIRE_RECORDS_MOUNT_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

constexpr uint32_t MOUNTPROC3_MNT = 1;

// MNT's argument: the export path (a C++ member may not share its class's
// name, so the one field is Path).
struct MountPath : XdrMessage<MountPath> {
  std::string Path;
  void Encode(XdrEncoder& enc) const { enc.PutString(Path); }
  void Decode(XdrDecoder& dec) { dec.String(&Path); }
  bool operator==(const MountPath&) const = default;
};

// MNT's answer. After status 0: the root handle and the number of
// authentication flavours; the flavours themselves are not read (the
// encoder writes that many AUTH_SYS entries). Status -1: ErrMsg.
struct Mountres3 : XdrMessage<Mountres3> {
  Mountstat3 Status = 0;
  Nfs_Fh3 Fh;
  uint32_t Auth_Flavors = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Mountres3&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RECORDS_MOUNT_H_
