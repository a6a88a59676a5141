// NFS version 3 scalar types and the records shared by its procedures
// (RFC 1813 layouts; field names as the client uses them).
//
// Optional members (Pre_Op_Attr, Post_Op_Attr, Post_Op_Fh3) carry their
// boolean and write or read their item only when it is true.
#ifndef XOQCORE_NFS_RECORDS_NFS3_COMMON_H_
#define XOQCORE_NFS_RECORDS_NFS3_COMMON_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/nfs/wire/records_base.h"

namespace xoq::nfs {

using Nfsstat3 = int32_t;
using Mountstat3 = int32_t;
using Ftype3 = int32_t;
using Createmode3 = uint32_t;
using Stable_How = int32_t;
using Time_How = int32_t;

// Status values the client tells apart; every other non-zero status is an
// error too. -1 is the non-standard status followed by a message string.
constexpr Nfsstat3 NFS3_OK = 0;
constexpr Nfsstat3 NFS3ERR_PERM = 1;
constexpr Nfsstat3 NFS3ERR_NOENT = 2;
constexpr Nfsstat3 NFS3ERR_IO = 5;
constexpr Nfsstat3 NFS3ERR_NXIO = 6;
constexpr Nfsstat3 NFS3ERR_ACCES = 13;
constexpr Nfsstat3 NFS3ERR_EXIST = 17;
constexpr Nfsstat3 NFS3ERR_XDEV = 18;
constexpr Nfsstat3 NFS3ERR_NODEV = 19;
constexpr Nfsstat3 NFS3ERR_NOTDIR = 20;
constexpr Nfsstat3 NFS3ERR_ISDIR = 21;
constexpr Nfsstat3 NFS3ERR_INVAL = 22;
constexpr Nfsstat3 NFS3ERR_FBIG = 27;
constexpr Nfsstat3 NFS3ERR_NOSPC = 28;
constexpr Nfsstat3 NFS3ERR_ROFS = 30;
constexpr Nfsstat3 NFS3ERR_MLINK = 31;
constexpr Nfsstat3 NFS3ERR_NAMETOOLONG = 63;
constexpr Nfsstat3 NFS3ERR_NOTEMPTY = 66;
constexpr Nfsstat3 NFS3ERR_DQUOT = 69;
constexpr Nfsstat3 NFS3ERR_STALE = 70;
constexpr Nfsstat3 NFS3ERR_REMOTE = 71;
constexpr Nfsstat3 NFS3ERR_BADHANDLE = 10001;
constexpr Nfsstat3 NFS3ERR_NOT_SYNC = 10002;
constexpr Nfsstat3 NFS3ERR_BAD_COOKIE = 10003;
constexpr Nfsstat3 NFS3ERR_NOTSUPP = 10004;
constexpr Nfsstat3 NFS3ERR_TOOSMALL = 10005;
constexpr Nfsstat3 NFS3ERR_SERVERFAULT = 10006;
constexpr Nfsstat3 NFS3ERR_BADTYPE = 10007;
constexpr Nfsstat3 NFS3ERR_JUKEBOX = 10008;
constexpr Nfsstat3 kStatusWithMessage = -1;

// ftype3.
constexpr Ftype3 NF3REG = 1;
constexpr Ftype3 NF3DIR = 2;
constexpr Ftype3 NF3BLK = 3;
constexpr Ftype3 NF3CHR = 4;
constexpr Ftype3 NF3LNK = 5;
constexpr Ftype3 NF3SOCK = 6;
constexpr Ftype3 NF3FIFO = 7;

constexpr Createmode3 UNCHECKED = 0;
constexpr Createmode3 GUARDED = 1;
constexpr Createmode3 EXCLUSIVE = 2;
constexpr Stable_How UNSTABLE = 0;
constexpr Stable_How DATA_SYNC = 1;
constexpr Stable_How FILE_SYNC = 2;
constexpr Time_How DONT_CHANGE = 0;
constexpr Time_How SET_TO_SERVER_TIME = 1;
constexpr Time_How SET_TO_CLIENT_TIME = 2;

// ACCESS3 bits.
constexpr uint32_t ACCESS3_READ = 0x0001;
constexpr uint32_t ACCESS3_LOOKUP = 0x0002;
constexpr uint32_t ACCESS3_MODIFY = 0x0004;
constexpr uint32_t ACCESS3_EXTEND = 0x0008;
constexpr uint32_t ACCESS3_DELETE = 0x0010;
constexpr uint32_t ACCESS3_EXECUTE = 0x0020;

// A file handle. No length limit is applied (RFC 1813's 64 bytes are not
// enforced); a received handle is bounded by its record.
struct Nfs_Fh3 {
  std::string Opaque;
  void Encode(XdrEncoder& enc) const { enc.PutOpaque(Opaque); }
  void Decode(XdrDecoder& dec) { dec.Opaque(&Opaque); }
  bool operator==(const Nfs_Fh3&) const = default;
};

struct Nfstime3 {
  uint32_t Seconds = 0;
  uint32_t NSeconds = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Nfstime3&) const = default;
};

struct Specdata3 {
  uint32_t Specdata1 = 0;
  uint32_t Specdata2 = 0;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Specdata3&) const = default;
};

// fattr3: 84 bytes on the wire.
struct Fattr3 {
  Ftype3 Type3 = 0;
  uint32_t Mode = 0;
  uint32_t Nlink = 0;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint64_t Size = 0;
  uint64_t Used = 0;
  Specdata3 Rdev;
  uint64_t Fsid = 0;
  uint64_t Fileid = 0;
  Nfstime3 Atime;
  Nfstime3 Mtime;
  Nfstime3 Ctime;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Fattr3&) const = default;
};

struct Wcc_Attr {
  uint64_t Size = 0;
  Nfstime3 Mtime;
  Nfstime3 Ctime;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Wcc_Attr&) const = default;
};

struct Pre_Op_Attr {
  bool HasAttr = false;
  Wcc_Attr Attributes;  // meaningful only when HasAttr
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Pre_Op_Attr&) const = default;
};

struct Post_Op_Attr {
  bool HasAttr = false;
  Fattr3 Attributes;  // meaningful only when HasAttr
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Post_Op_Attr&) const = default;
};

struct Post_Op_Fh3 {
  bool HasHandle = false;
  Nfs_Fh3 Handle;  // meaningful only when HasHandle
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Post_Op_Fh3&) const = default;
};

struct Wcc_Data {
  Pre_Op_Attr Before;
  Post_Op_Attr After;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Wcc_Data&) const = default;
};

// sattr3 members: a boolean (or, for times, a Time_How) and the value
// only when it is set (for times: only when How is SET_TO_CLIENT_TIME).
struct Sattr3_Setmode_Du {
  bool IsSet = false;
  uint32_t Mode = 0;
  bool operator==(const Sattr3_Setmode_Du&) const = default;
};
struct Sattr3_Setuid_Du {
  bool IsSet = false;
  uint32_t Uid = 0;
  bool operator==(const Sattr3_Setuid_Du&) const = default;
};
struct Sattr3_Setgid_Du {
  bool IsSet = false;
  uint32_t Gid = 0;
  bool operator==(const Sattr3_Setgid_Du&) const = default;
};
struct Sattr3_Setsize_Du {
  bool IsSet = false;
  uint64_t Size = 0;
  bool operator==(const Sattr3_Setsize_Du&) const = default;
};
struct Sattr3_Setatime_Du {
  Time_How How = DONT_CHANGE;
  Nfstime3 Atime;
  bool operator==(const Sattr3_Setatime_Du&) const = default;
};
struct Sattr3_Setmtime_Du {
  Time_How How = DONT_CHANGE;
  Nfstime3 Mtime;
  bool operator==(const Sattr3_Setmtime_Du&) const = default;
};

struct Sattr3 {
  Sattr3_Setmode_Du SetMode;
  Sattr3_Setuid_Du SetUid;
  Sattr3_Setgid_Du SetGid;
  Sattr3_Setsize_Du SetSize;
  Sattr3_Setatime_Du SetAtime;
  Sattr3_Setmtime_Du SetMtime;
  void Encode(XdrEncoder& enc) const;
  // A time member with How 1 (server time) has no value after it; any How
  // other than 2 reads nothing more.
  void Decode(XdrDecoder& dec);
  bool operator==(const Sattr3&) const = default;
};

// Only the boolean is written: the client always sends false, so the ctime
// arm never occurs. Decoding a true guard also reads that ctime.
struct Sattrguard3 {
  bool Check = false;
  Nfstime3 Ctime;  // read and written only when Check
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Sattrguard3&) const = default;
};

// Also the argument record of LOOKUP, REMOVE and RMDIR.
struct Diropargs3 : XdrMessage<Diropargs3> {
  Nfs_Fh3 Dir;
  std::string Name;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const Diropargs3&) const = default;
};

// The sattr3 follows whatever the mode; with GUARDED, the only mode the
// client sends, this is RFC 1813's createhow3.
struct CreateHow {
  Createmode3 Mode = GUARDED;
  Sattr3 Attr;
  void Encode(XdrEncoder& enc) const;
  void Decode(XdrDecoder& dec);
  bool operator==(const CreateHow&) const = default;
};

// The shape of every result that begins with a status: status 0 is followed
// by the success fields (ok), -1 by a message string, any other status by
// nothing the client reads.
template <class Ok>
void EncodeStatusRecord(XdrEncoder& enc, int32_t status, const std::string& err_msg, Ok ok) {
  enc.PutInt32(status);
  if (status == NFS3_OK) {
    ok();
  } else if (status == kStatusWithMessage) {
    enc.PutString(err_msg);
  }
}
template <class Ok>
void DecodeStatusRecord(XdrDecoder& dec, int32_t* status, std::string* err_msg, Ok ok) {
  *status = dec.Int32();
  if (!dec.ok()) return;
  if (*status == NFS3_OK) {
    ok();
  } else if (*status == kStatusWithMessage) {
    dec.String(err_msg);
  }
}

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RECORDS_NFS3_COMMON_H_
