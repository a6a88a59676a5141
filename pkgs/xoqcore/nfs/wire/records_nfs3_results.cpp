/*
 * Turns NFS version 3 results into XDR and back. XDR carries no field names or tags, so each
 * Encode and its Decode must visit the same fields in the same order; two 32-bit fields swapped on
 * one side would go unnoticed. Except in GETATTRres and LINKres, the status helpers decide whether
 * the lambda with the success fields runs. Reads are mostly not checked one by one: a failure
 * stays in the decoder, and ok() is asked where a value just read decides what follows.
 */
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"

#include <algorithm>

#include "pkgs/xoqcore/nfs/wire/xdr_error.h"

namespace xoq::nfs {

void GETATTRres::Encode(XdrEncoder& enc) const {
  enc.PutInt32(Status);
  if (Status == NFS3_OK) Attributes.Encode(enc);
}
void GETATTRres::Decode(XdrDecoder& dec) {
  Status = dec.Int32();
  // ok() comes first because a Status from a failed read means nothing. On any status but NFS3_OK,
  // Attributes keeps what it held before the call.
  if (dec.ok() && Status == NFS3_OK) Attributes.Decode(dec);
}

void SETATTR3res::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] { Obj_Wcc.Encode(enc); });
}
void SETATTR3res::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] { Obj_Wcc.Decode(dec); });
}

void LOOKUPres::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Object.Encode(enc);
    Obj_Attributes.Encode(enc);
    Dir_Attributes.Encode(enc);
  });
}
void LOOKUPres::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Object.Decode(dec);
    Obj_Attributes.Decode(dec);
    Dir_Attributes.Decode(dec);
  });
}

void ACCESS3res::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Obj_Attributes.Encode(enc);
    enc.PutUint32(Access);
  });
}
void ACCESS3res::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Obj_Attributes.Decode(dec);
    Access = dec.Uint32();
  });
}

void READLINKres::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Sym_Attr.Encode(enc);
    enc.PutString(Sym_data);
  });
}
void READLINKres::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Sym_Attr.Decode(dec);
    dec.String(&Sym_data);
  });
}

void READ3res::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    File_Attributes.Encode(enc);
    enc.PutUint32(Count);
    enc.PutBool(Eof);
    // Sends no more than Data holds: DataLength 100 over a 64-byte Data sends 64. Count goes out
    // as it is, so a Count above the length sent makes a reply that Decode refuses.
    std::size_t n = std::min<std::size_t>(DataLength, Data.size());
    enc.PutOpaque(std::string_view(reinterpret_cast<const char*>(Data.data()), n));
  });
}
void READ3res::Decode(XdrDecoder& dec) {
  // Cleared before the status is known, so a reused record doesn't keep the length of an earlier
  // read when the new reply carries no data.
  DataLength = 0;
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    File_Attributes.Decode(dec);
    Count = dec.Uint32();
    Eof = dec.Bool();
    uint32_t n = dec.Uint32();
    // Without this check a length from a failed read would be used as the size of the copy into
    // Data.
    if (!dec.ok()) return;
    Result<std::size_t> got = dec.DecodeFixedOpaqueToBuffer(Data, n);
    if (!got.ok()) return;
    DataLength = n;
    // A smaller Count passes: Count 10 with 12 data bytes is accepted with DataLength 12. With
    // Count 12 and 10 bytes the decoding fails, although Data and DataLength have already been
    // changed.
    if (Count > n) {
      dec.Fail(NewXdrError(XdrErrorKind::kBadArguments, "DecodeRead",
                           fmt::format("count {} exceeds the {} data bytes sent", Count, n)));
    }
  });
}
// Written by hand because std::span has no ==. It compares contents, not addresses or capacities:
// 5 bytes in a 64-byte buffer equal the same 5 bytes in a 4096-byte one.
bool READ3res::operator==(const READ3res& o) const {
  auto bytes = [](const READ3res& r) {
    std::size_t n = std::min<std::size_t>(r.DataLength, r.Data.size());
    return std::string_view(reinterpret_cast<const char*>(r.Data.data()), n);
  };
  return Status == o.Status && File_Attributes == o.File_Attributes && Count == o.Count &&
         Eof == o.Eof && DataLength == o.DataLength && bytes(*this) == bytes(o) &&
         ErrMsg == o.ErrMsg;
}

void WRITE3res::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    File_Wcc.Encode(enc);
    enc.PutUint32(Count);
    enc.PutInt32(Committed);
    enc.PutUint64(Verf);
  });
}
void WRITE3res::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    File_Wcc.Decode(dec);
    Count = dec.Uint32();
    Committed = dec.Int32();
    Verf = dec.Uint64();
  });
}

void CREATEres::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Obj.Encode(enc);
    Obj_Attributes.Encode(enc);
    Dir_Wcc.Encode(enc);
  });
}
void CREATEres::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Obj.Decode(dec);
    Obj_Attributes.Decode(dec);
    Dir_Wcc.Decode(dec);
  });
}

void REMOVEres::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] { Dir_Wcc.Encode(enc); });
}
void REMOVEres::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] { Dir_Wcc.Decode(dec); });
}

void LINKres::Encode(XdrEncoder& enc) const {
  enc.PutInt32(Status);
  Post_op_attr.Encode(enc);
  Linkdir_wcc.Encode(enc);
}
void LINKres::Decode(XdrDecoder& dec) {
  Status = dec.Int32();
  Post_op_attr.Decode(dec);
  Linkdir_wcc.Decode(dec);
}

void FSINFOres::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Obj_Attributes.Encode(enc);
    enc.PutUint32(Rtmax);
    enc.PutUint32(Rtpref);
    enc.PutUint32(Rtmult);
    enc.PutUint32(Wtmax);
    enc.PutUint32(Wtpref);
    enc.PutUint32(Wtmult);
    enc.PutUint32(Dtpref);
    // XDR aligns to 4 bytes only, so this 64-bit value follows the seven 32-bit words without
    // padding.
    enc.PutUint64(Maxfilesize);
    Time_Delta.Encode(enc);
    enc.PutUint32(Properties);
  });
}
void FSINFOres::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Obj_Attributes.Decode(dec);
    Rtmax = dec.Uint32();
    Rtpref = dec.Uint32();
    Rtmult = dec.Uint32();
    Wtmax = dec.Uint32();
    Wtpref = dec.Uint32();
    Wtmult = dec.Uint32();
    Dtpref = dec.Uint32();
    Maxfilesize = dec.Uint64();
    Time_Delta.Decode(dec);
    Properties = dec.Uint32();
  });
}

}  // namespace xoq::nfs
