// READDIR and READDIRPLUS records (RFC 1813 layouts).
//
// On the wire the entries of a reply are a linked list: a boolean before
// each entry tells whether one follows. Here they are a vector in wire
// order, read in a loop (never by recursion, so a reply of any length costs
// no stack), each entry bounded by the bytes left in the record.
#ifndef XOQCORE_NFS_RECORDS_NFS3_READDIR_H_
#define XOQCORE_NFS_RECORDS_NFS3_READDIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

// Procedure 16. Cookieverf is the 8-byte verifier as a big-endian hyper, so
// the bytes sent back are the bytes received.
struct READDIR3args : XdrMessage<READDIR3args> {
  Nfs_Fh3 Dir;
  uint64_t Cookie = 0;
  uint64_t Cookieverf = 0;
  uint32_t Count = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READDIR3args&) const = default;
};

// Procedure 17.
struct READDIRPLUS3args : XdrMessage<READDIRPLUS3args> {
  Nfs_Fh3 Dir;
  uint64_t Cookie = 0;
  uint64_t Cookieverf = 0;
  uint32_t Dircount = 0;
  uint32_t Maxcount = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READDIRPLUS3args&) const = default;
};

struct Entry3 {
  uint64_t Fileid = 0;
  std::string Name;
  uint64_t Cookie = 0;
  bool operator==(const Entry3&) const = default;
};

struct Dirlist3 {
  std::vector<Entry3> Entries;
  bool Eof = false;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Dirlist3&) const = default;
};

struct Entryplus3 {
  uint64_t Fileid = 0;
  std::string Name;
  uint64_t Cookie = 0;
  Post_Op_Attr Name_Attributes;
  Post_Op_Fh3 Name_Handle;
  bool operator==(const Entryplus3&) const = default;
};

struct Dirlistplus3 {
  std::vector<Entryplus3> Entries;
  bool Eof = false;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Dirlistplus3&) const = default;
};

struct READDIR3res : XdrMessage<READDIR3res> {
  Nfsstat3 Status = 0;
  Post_Op_Attr Dir_Attributes;
  uint64_t Cookieverf = 0;
  Dirlist3 Reply;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READDIR3res&) const = default;
};

struct READDIRPLUS3res : XdrMessage<READDIRPLUS3res> {
  Nfsstat3 Status = 0;
  Post_Op_Attr Dir_Attributes;
  uint64_t Cookieverf = 0;
  Dirlistplus3 Reply;
  std::string ErrMsg;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const READDIRPLUS3res&) const = default;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RECORDS_NFS3_READDIR_H_
