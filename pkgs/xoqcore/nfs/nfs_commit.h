// COMMIT (procedure 21, RFC 1813): makes a file's UNSTABLE writes stable.
#ifndef XOQCORE_NFS_NFS_COMMIT_H_
#define XOQCORE_NFS_NFS_COMMIT_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

constexpr uint32_t NFSPROC3_COMMIT = 21;

// Count 0 commits everything from Offset to the end of the file.
struct COMMIT3args : XdrMessage<COMMIT3args> {
  Nfs_Fh3 File;
  uint64_t Offset = 0;
  uint32_t Count = 0;
  void Encode(XdrEncoder& enc) const {
    File.Encode(enc);
    enc.PutUint64(Offset);
    enc.PutUint32(Count);
  }
  void Decode(XdrDecoder& dec) {
    File.Decode(dec);
    Offset = dec.Uint64();
    Count = dec.Uint32();
  }
};

// Verf is the server's write verifier, read as a big-endian hyper like the
// one of WRITE3res, so the two compare directly.
struct COMMIT3res : XdrMessage<COMMIT3res> {
  Nfsstat3 Status = 0;
  Wcc_Data File_Wcc;
  uint64_t Verf = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const {
    EncodeStatusRecord(enc, Status, ErrMsg, [&] {
      File_Wcc.Encode(enc);
      enc.PutUint64(Verf);
    });
  }
  void Decode(XdrDecoder& dec) {
    DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
      File_Wcc.Decode(dec);
      Verf = dec.Uint64();
    });
  }
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_COMMIT_H_
