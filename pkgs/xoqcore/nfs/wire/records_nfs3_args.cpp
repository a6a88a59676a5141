/*
 * Turns the arguments of NFS version 3 calls into XDR and back, field by field. Each Decode reads
 * in exactly the order its Encode writes, since XDR carries no tags to tell fields apart. None of
 * the Decodes tests for a failed read, so the caller has to look at dec.ok().
 */
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"

namespace xoq::nfs {

void SETATTR3args::Encode(XdrEncoder& enc) const {
  Object.Encode(enc);
  New_Attributes.Encode(enc);
  Guard.Encode(enc);
}
void SETATTR3args::Decode(XdrDecoder& dec) {
  Object.Decode(dec);
  New_Attributes.Decode(dec);
  Guard.Decode(dec);
}

void ACCESS3args::Encode(XdrEncoder& enc) const {
  Object.Encode(enc);
  enc.PutUint32(Access);
}
void ACCESS3args::Decode(XdrDecoder& dec) {
  Object.Decode(dec);
  Access = dec.Uint32();
}

void READ3args::Encode(XdrEncoder& enc) const {
  File.Encode(enc);
  enc.PutUint64(Offset);
  enc.PutUint32(Count);
}
void READ3args::Decode(XdrDecoder& dec) {
  File.Decode(dec);
  Offset = dec.Uint64();
  Count = dec.Uint32();
}

void WRITE3args::Encode(XdrEncoder& enc) const {
  File.Encode(enc);
  enc.PutUint64(Offset);
  // Count goes out as its own field and is not derived from Bytes(), so the caller sets both.
  enc.PutUint32(Count);
  enc.PutInt32(Stable);
  enc.PutOpaque(Bytes());
}
void WRITE3args::Decode(XdrDecoder& dec) {
  File.Decode(dec);
  Offset = dec.Uint64();
  Count = dec.Uint32();
  Stable = dec.Int32();
  // Bytes() prefers Data whenever its pointer is non-null, so without this reset a reused record
  // would go on showing the old view instead of the bytes read into DataStore.
  Data = {};
  dec.Opaque(&DataStore);
}

void CREATEargs::Encode(XdrEncoder& enc) const {
  Where.Encode(enc);
  How.Encode(enc);
}
void CREATEargs::Decode(XdrDecoder& dec) {
  Where.Decode(dec);
  How.Decode(dec);
}

void MKDIRargs::Encode(XdrEncoder& enc) const {
  Where.Encode(enc);
  Attributes.Encode(enc);
}
void MKDIRargs::Decode(XdrDecoder& dec) {
  Where.Decode(dec);
  Attributes.Decode(dec);
}

void SYMLINKargs::Encode(XdrEncoder& enc) const {
  Where.Encode(enc);
  Attributes.Encode(enc);
  enc.PutString(Sym_data);
}
void SYMLINKargs::Decode(XdrDecoder& dec) {
  Where.Decode(dec);
  Attributes.Decode(dec);
  dec.String(&Sym_data);
}

void LINKargs::Encode(XdrEncoder& enc) const {
  File.Encode(enc);
  Link.Encode(enc);
}
void LINKargs::Decode(XdrDecoder& dec) {
  File.Decode(dec);
  Link.Decode(dec);
}

}  // namespace xoq::nfs
