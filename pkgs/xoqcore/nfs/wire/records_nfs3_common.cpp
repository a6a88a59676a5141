/*
 * Encodes and decodes the building blocks of the NFS version 3 records: times, attributes,
 * optional items and directory-plus-name pairs. Larger records call smaller ones in turn, so
 * Wcc_Data reaches Nfstime3 through Pre_Op_Attr and Wcc_Attr. The encoder or decoder passed down
 * holds the position, and each Decode reads in the order of its Encode. Where a value is optional,
 * the boolean or How before it decides whether it is present, so that has to be handled first.
 */
#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

void Nfstime3::Encode(XdrEncoder& enc) const {
  enc.PutUint32(Seconds);
  enc.PutUint32(NSeconds);
}
void Nfstime3::Decode(XdrDecoder& dec) {
  Seconds = dec.Uint32();
  NSeconds = dec.Uint32();
}

void Specdata3::Encode(XdrEncoder& enc) const {
  enc.PutUint32(Specdata1);
  enc.PutUint32(Specdata2);
}
void Specdata3::Decode(XdrDecoder& dec) {
  Specdata1 = dec.Uint32();
  Specdata2 = dec.Uint32();
}

// The fixed size adds up as five 4-byte fields (20), Size and Used (16), Rdev (8), Fsid and Fileid
// (16) and three times (24), 84 bytes in all. Adding, dropping or widening a field here shifts
// whatever follows in the record.
void Fattr3::Encode(XdrEncoder& enc) const {
  enc.PutInt32(Type3);
  enc.PutUint32(Mode);
  enc.PutUint32(Nlink);
  enc.PutUint32(Uid);
  enc.PutUint32(Gid);
  enc.PutUint64(Size);
  enc.PutUint64(Used);
  Rdev.Encode(enc);
  enc.PutUint64(Fsid);
  enc.PutUint64(Fileid);
  Atime.Encode(enc);
  Mtime.Encode(enc);
  Ctime.Encode(enc);
}
void Fattr3::Decode(XdrDecoder& dec) {
  Type3 = dec.Int32();
  Mode = dec.Uint32();
  Nlink = dec.Uint32();
  Uid = dec.Uint32();
  Gid = dec.Uint32();
  Size = dec.Uint64();
  Used = dec.Uint64();
  Rdev.Decode(dec);
  Fsid = dec.Uint64();
  Fileid = dec.Uint64();
  Atime.Decode(dec);
  Mtime.Decode(dec);
  Ctime.Decode(dec);
}

void Wcc_Attr::Encode(XdrEncoder& enc) const {
  enc.PutUint64(Size);
  Mtime.Encode(enc);
  Ctime.Encode(enc);
}
void Wcc_Attr::Decode(XdrDecoder& dec) {
  Size = dec.Uint64();
  Mtime.Decode(dec);
  Ctime.Decode(dec);
}

void Pre_Op_Attr::Encode(XdrEncoder& enc) const {
  enc.PutBool(HasAttr);
  if (HasAttr) Attributes.Encode(enc);
}
// With a false boolean Attributes keeps what it held before, and the defaulted operator== still
// compares it. Decode into a fresh record when the result is to be compared.
void Pre_Op_Attr::Decode(XdrDecoder& dec) {
  HasAttr = dec.Bool();
  if (HasAttr) Attributes.Decode(dec);
}

void Post_Op_Attr::Encode(XdrEncoder& enc) const {
  enc.PutBool(HasAttr);
  if (HasAttr) Attributes.Encode(enc);
}
void Post_Op_Attr::Decode(XdrDecoder& dec) {
  HasAttr = dec.Bool();
  if (HasAttr) Attributes.Decode(dec);
}

void Post_Op_Fh3::Encode(XdrEncoder& enc) const {
  enc.PutBool(HasHandle);
  if (HasHandle) Handle.Encode(enc);
}
void Post_Op_Fh3::Decode(XdrDecoder& dec) {
  HasHandle = dec.Bool();
  if (HasHandle) Handle.Decode(dec);
}

// Before and After are optional independently: 8 bytes when both are absent, 28 + 88 = 116 when
// both are present.
void Wcc_Data::Encode(XdrEncoder& enc) const {
  Before.Encode(enc);
  After.Encode(enc);
}
void Wcc_Data::Decode(XdrDecoder& dec) {
  Before.Decode(dec);
  After.Decode(dec);
}

// The six choices are written even when nothing is set, which makes 24 bytes. Setting only the
// size adds its 8 bytes after the fourth choice, 32 in all.
void Sattr3::Encode(XdrEncoder& enc) const {
  enc.PutBool(SetMode.IsSet);
  if (SetMode.IsSet) enc.PutUint32(SetMode.Mode);
  enc.PutBool(SetUid.IsSet);
  if (SetUid.IsSet) enc.PutUint32(SetUid.Uid);
  enc.PutBool(SetGid.IsSet);
  if (SetGid.IsSet) enc.PutUint32(SetGid.Gid);
  enc.PutBool(SetSize.IsSet);
  if (SetSize.IsSet) enc.PutUint64(SetSize.Size);
  enc.PutInt32(SetAtime.How);
  if (SetAtime.How == SET_TO_CLIENT_TIME) SetAtime.Atime.Encode(enc);
  enc.PutInt32(SetMtime.How);
  if (SetMtime.How == SET_TO_CLIENT_TIME) SetMtime.Mtime.Encode(enc);
}
void Sattr3::Decode(XdrDecoder& dec) {
  SetMode.IsSet = dec.Bool();
  if (SetMode.IsSet) SetMode.Mode = dec.Uint32();
  SetUid.IsSet = dec.Bool();
  if (SetUid.IsSet) SetUid.Uid = dec.Uint32();
  SetGid.IsSet = dec.Bool();
  if (SetGid.IsSet) SetGid.Gid = dec.Uint32();
  SetSize.IsSet = dec.Bool();
  if (SetSize.IsSet) SetSize.Size = dec.Uint64();
  SetAtime.How = dec.Int32();
  if (SetAtime.How == SET_TO_CLIENT_TIME) SetAtime.Atime.Decode(dec);
  SetMtime.How = dec.Int32();
  if (SetMtime.How == SET_TO_CLIENT_TIME) SetMtime.Mtime.Decode(dec);
}

// A true Check sends the ctime too, 12 bytes instead of 4.
void Sattrguard3::Encode(XdrEncoder& enc) const {
  enc.PutBool(Check);
  if (Check) Ctime.Encode(enc);
}
void Sattrguard3::Decode(XdrDecoder& dec) {
  Check = dec.Bool();
  if (Check) Ctime.Decode(dec);
}

void Diropargs3::Encode(XdrEncoder& enc) const {
  Dir.Encode(enc);
  enc.PutString(Name);
}
void Diropargs3::Decode(XdrDecoder& dec) {
  Dir.Decode(dec);
  dec.String(&Name);
}

void CreateHow::Encode(XdrEncoder& enc) const {
  enc.PutUint32(Mode);
  Attr.Encode(enc);
}
void CreateHow::Decode(XdrDecoder& dec) {
  Mode = dec.Uint32();
  Attr.Decode(dec);
}

}  // namespace xoq::nfs
