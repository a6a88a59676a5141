// Argument records of the NFS version 3 procedures the client calls
// (RFC 1813 layouts). LOOKUP, REMOVE and RMDIR take a Diropargs3
// (records_nfs3_common.h); READDIR and READDIRPLUS are in
// records_nfs3_readdir.h, NFSLOG in records_nfslog.h.
#ifndef XOQCORE_NFS_RECORDS_NFS3_ARGS_H_
#define XOQCORE_NFS_RECORDS_NFS3_ARGS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

// NFS version 3 procedure numbers.
constexpr uint32_t NFSPROC3_NULL = 0;
constexpr uint32_t NFSPROC3_GETATTR = 1;
constexpr uint32_t NFSPROC3_SETATTR = 2;
constexpr uint32_t NFSPROC3_LOOKUP = 3;
constexpr uint32_t NFSPROC3_ACCESS = 4;
constexpr uint32_t NFSPROC3_READLINK = 5;
constexpr uint32_t NFSPROC3_READ = 6;
constexpr uint32_t NFSPROC3_WRITE = 7;
constexpr uint32_t NFSPROC3_CREATE = 8;
constexpr uint32_t NFSPROC3_MKDIR = 9;
constexpr uint32_t NFSPROC3_SYMLINK = 10;
constexpr uint32_t NFSPROC3_REMOVE = 12;
constexpr uint32_t NFSPROC3_RMDIR = 13;
constexpr uint32_t NFSPROC3_LINK = 15;
constexpr uint32_t NFSPROC3_READDIR = 16;
constexpr uint32_t NFSPROC3_READDIRPLUS = 17;
constexpr uint32_t NFSPROC3_FSINFO = 19;

// Procedure 1.
struct GETATTRargs : XdrMessage<GETATTRargs> {
  Nfs_Fh3 Fh;
  void Encode(XdrEncoder& enc) const { Fh.Encode(enc); }
  void Decode(XdrDecoder& dec) { Fh.Decode(dec); }
  bool operator==(const GETATTRargs&) const = default;
};

// Procedure 2.
struct SETATTR3args : XdrMessage<SETATTR3args> {
  Nfs_Fh3 Object;
  Sattr3 New_Attributes;
  Sattrguard3 Guard;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const SETATTR3args&) const = default;
};

// Procedure 4. Access holds ACCESS3_ bits.
struct ACCESS3args : XdrMessage<ACCESS3args> {
  Nfs_Fh3 Object;
  uint32_t Access = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const ACCESS3args&) const = default;
};

// Procedure 5.
struct READLINKargs : XdrMessage<READLINKargs> {
  Nfs_Fh3 Symlink;
  void Encode(XdrEncoder& enc) const { Symlink.Encode(enc); }
  void Decode(XdrDecoder& dec) { Symlink.Decode(dec); }
  bool operator==(const READLINKargs&) const = default;
};

// Procedure 6.
struct READ3args : XdrMessage<READ3args> {
  Nfs_Fh3 File;
  uint64_t Offset = 0;
  uint32_t Count = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READ3args&) const = default;
};

// Procedure 7. Data is the caller's bytes: they must stay alive and
// unchanged until the call returns (the encoder copies them into the
// outgoing record). Decoding (test servers) fills DataStore instead and
// leaves Data unset; Bytes() is the data either way.
struct WRITE3args : XdrMessage<WRITE3args> {
  Nfs_Fh3 File;
  uint64_t Offset = 0;
  uint32_t Count = 0;
  Stable_How Stable = UNSTABLE;
  std::string_view Data;
  std::string DataStore;
  std::string_view Bytes() const { return Data.data() != nullptr ? Data : DataStore; }
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const WRITE3args& o) const {
    return File == o.File && Offset == o.Offset && Count == o.Count && Stable == o.Stable &&
           Bytes() == o.Bytes();
  }
};

// Procedure 8.
struct CREATEargs : XdrMessage<CREATEargs> {
  Diropargs3 Where;
  CreateHow How;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const CREATEargs&) const = default;
};

// Procedure 9.
struct MKDIRargs : XdrMessage<MKDIRargs> {
  Diropargs3 Where;
  Sattr3 Attributes;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const MKDIRargs&) const = default;
};

// Procedure 10. Sym_data is the link target.
struct SYMLINKargs : XdrMessage<SYMLINKargs> {
  Diropargs3 Where;
  Sattr3 Attributes;
  std::string Sym_data;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const SYMLINKargs&) const = default;
};

// Procedure 15. File is the existing object; Link the directory and the new name.
struct LINKargs : XdrMessage<LINKargs> {
  Nfs_Fh3 File;
  Diropargs3 Link;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const LINKargs&) const = default;
};

// Procedure 19.
struct FSINFOargs : XdrMessage<FSINFOargs> {
  Nfs_Fh3 Fh;
  void Encode(XdrEncoder& enc) const { Fh.Encode(enc); }
  void Decode(XdrDecoder& dec) { Fh.Decode(dec); }
  bool operator==(const FSINFOargs&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RECORDS_NFS3_ARGS_H_
