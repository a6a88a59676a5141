// Result records of the NFS version 3 procedures the client calls
// (RFC 1813 layouts, the subset the client reads). READDIR and READDIRPLUS
// results are in records_nfs3_readdir.h, NFSLOG's in records_nfslog.h.
//
// Every result but GETATTRres and LINKres follows EncodeStatusRecord /
// DecodeStatusRecord: after status 0 the success fields, after -1 ErrMsg,
// after any other status nothing (RFC 1813's failure data, if the server
// sends them, are left unread).
#ifndef XOQCORE_NFS_RECORDS_NFS3_RESULTS_H_
#define XOQCORE_NFS_RECORDS_NFS3_RESULTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

// GETATTR. After any non-zero status nothing is read (no ErrMsg arm).
struct GETATTRres : XdrMessage<GETATTRres> {
  Nfsstat3 Status = 0;
  Fattr3 Attributes;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const GETATTRres&) const = default;
};

struct SETATTR3res : XdrMessage<SETATTR3res> {
  Nfsstat3 Status = 0;
  Wcc_Data Obj_Wcc;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const SETATTR3res&) const = default;
};

struct LOOKUPres : XdrMessage<LOOKUPres> {
  Nfsstat3 Status = 0;
  Nfs_Fh3 Object;
  Post_Op_Attr Obj_Attributes;
  Post_Op_Attr Dir_Attributes;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const LOOKUPres&) const = default;
};

// Access: the granted ACCESS3_ bits.
struct ACCESS3res : XdrMessage<ACCESS3res> {
  Nfsstat3 Status = 0;
  Post_Op_Attr Obj_Attributes;
  uint32_t Access = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const ACCESS3res&) const = default;
};

struct READLINKres : XdrMessage<READLINKres> {
  Nfsstat3 Status = 0;
  Post_Op_Attr Sym_Attr;
  std::string Sym_data;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READLINKres&) const = default;
};

// READ. Before the call the caller points Data at its own buffer (its whole
// capacity); decoding reads the data straight into it and sets DataLength
// to the data length sent. The reply fails to decode when the data would
// not fit the buffer, or when Count claims more bytes than were sent (the
// caller would otherwise take stale buffer bytes for file data). Encoding
// (test servers) writes the first DataLength bytes of Data.
struct READ3res : XdrMessage<READ3res> {
  Nfsstat3 Status = 0;
  Post_Op_Attr File_Attributes;
  uint32_t Count = 0;
  bool Eof = false;
  std::span<uint8_t> Data;
  uint32_t DataLength = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READ3res& o) const;
};

// WRITE. Committed and Verf are read but the client does not use them.
struct WRITE3res : XdrMessage<WRITE3res> {
  Nfsstat3 Status = 0;
  Wcc_Data File_Wcc;
  uint32_t Count = 0;
  Stable_How Committed = UNSTABLE;
  uint64_t Verf = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const WRITE3res&) const = default;
};

// CREATE, MKDIR and SYMLINK answer with the same record.
struct CREATEres : XdrMessage<CREATEres> {
  Nfsstat3 Status = 0;
  Post_Op_Fh3 Obj;
  Post_Op_Attr Obj_Attributes;
  Wcc_Data Dir_Wcc;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const CREATEres&) const = default;
};
using MKDIRres = CREATEres;
using SYMLINKres = CREATEres;

// REMOVE and RMDIR.
struct REMOVEres : XdrMessage<REMOVEres> {
  Nfsstat3 Status = 0;
  Wcc_Data Dir_Wcc;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const REMOVEres&) const = default;
};

// LINK: both members follow the status whatever it is, as both arms of
// RFC 1813's LINK3res carry them. No ErrMsg arm.
struct LINKres : XdrMessage<LINKres> {
  Nfsstat3 Status = 0;
  Post_Op_Attr Post_op_attr;
  Wcc_Data Linkdir_wcc;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const LINKres&) const = default;
};

// FSINFO. Properties bit 0: hard links, bit 1: symbolic links.
struct FSINFOres : XdrMessage<FSINFOres> {
  Nfsstat3 Status = 0;
  Post_Op_Attr Obj_Attributes;
  uint32_t Rtmax = 0;
  uint32_t Rtpref = 0;
  uint32_t Rtmult = 0;
  uint32_t Wtmax = 0;
  uint32_t Wtpref = 0;
  uint32_t Wtmult = 0;
  uint32_t Dtpref = 0;
  uint64_t Maxfilesize = 0;
  Nfstime3 Time_Delta;
  uint32_t Properties = 0;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const FSINFOres&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RECORDS_NFS3_RESULTS_H_
