/*
 * Carries directory listings over XDR: the two requests, the entry lists and the replies around
 * them. A reply's Decode goes through DecodeStatusRecord, and only status 0 leads on to the
 * directory attributes, the verifier and then the list. The list loops depend on the decoder's
 * ok() state to tell a finished list from a broken one.
 */
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"

namespace xoq::nfs {

void READDIR3args::Encode(XdrEncoder& enc) const {
  Dir.Encode(enc);
  enc.PutUint64(Cookie);
  enc.PutUint64(Cookieverf);
  enc.PutUint32(Count);
}
void READDIR3args::Decode(XdrDecoder& dec) {
  Dir.Decode(dec);
  Cookie = dec.Uint64();
  Cookieverf = dec.Uint64();
  Count = dec.Uint32();
}

void READDIRPLUS3args::Encode(XdrEncoder& enc) const {
  Dir.Encode(enc);
  enc.PutUint64(Cookie);
  enc.PutUint64(Cookieverf);
  // Dircount and Maxcount have the same width, so swapping them on one side would still decode,
  // with the limits exchanged.
  enc.PutUint32(Dircount);
  enc.PutUint32(Maxcount);
}
void READDIRPLUS3args::Decode(XdrDecoder& dec) {
  Dir.Decode(dec);
  Cookie = dec.Uint64();
  Cookieverf = dec.Uint64();
  Dircount = dec.Uint32();
  Maxcount = dec.Uint32();
}

// Two entries go out as true, entry, true, entry, false, Eof; an empty list is just false and Eof,
// 8 bytes.
void Dirlist3::Encode(XdrEncoder& enc) const {
  for (const Entry3& e : Entries) {
    enc.PutBool(true);
    enc.PutUint64(e.Fileid);
    enc.PutString(e.Name);
    enc.PutUint64(e.Cookie);
  }
  enc.PutBool(false);
  enc.PutBool(Eof);
}
void Dirlist3::Decode(XdrDecoder& dec) {
  Entries.clear();
  // Each entry takes at least 24 bytes of the record, so the loop ends with it.
  while (dec.Bool()) {
    Entry3& e = Entries.emplace_back();
    e.Fileid = dec.Uint64();
    dec.String(&e.Name);
    e.Cookie = dec.Uint64();
    // Drops the half-read entry, so Entries keeps only those read completely. The reference e is
    // dead after pop_back.
    if (!dec.ok()) {
      Entries.pop_back();
      return;
    }
  }
  // A failed read can end the loop just as the closing false does. Returning here leaves Eof at
  // its earlier value.
  if (!dec.ok()) return;
  Eof = dec.Bool();
}

void Dirlistplus3::Encode(XdrEncoder& enc) const {
  for (const Entryplus3& e : Entries) {
    enc.PutBool(true);
    enc.PutUint64(e.Fileid);
    enc.PutString(e.Name);
    enc.PutUint64(e.Cookie);
    e.Name_Attributes.Encode(enc);
    e.Name_Handle.Encode(enc);
  }
  enc.PutBool(false);
  enc.PutBool(Eof);
}
void Dirlistplus3::Decode(XdrDecoder& dec) {
  Entries.clear();
  // The smallest entry here is 32 bytes: the 24 of a plain entry and two 4-byte booleans for
  // absent attributes and handle.
  while (dec.Bool()) {
    Entryplus3& e = Entries.emplace_back();
    e.Fileid = dec.Uint64();
    dec.String(&e.Name);
    e.Cookie = dec.Uint64();
    e.Name_Attributes.Decode(dec);
    e.Name_Handle.Decode(dec);
    // One test after the whole entry also covers the nested attribute and handle reads.
    if (!dec.ok()) {
      Entries.pop_back();
      return;
    }
  }
  if (!dec.ok()) return;
  Eof = dec.Bool();
}

void READDIR3res::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Dir_Attributes.Encode(enc);
    enc.PutUint64(Cookieverf);
    Reply.Encode(enc);
  });
}
void READDIR3res::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Dir_Attributes.Decode(dec);
    Cookieverf = dec.Uint64();
    Reply.Decode(dec);
  });
}

void READDIRPLUS3res::Encode(XdrEncoder& enc) const {
  EncodeStatusRecord(enc, Status, ErrMsg, [&] {
    Dir_Attributes.Encode(enc);
    enc.PutUint64(Cookieverf);
    Reply.Encode(enc);
  });
}
void READDIRPLUS3res::Decode(XdrDecoder& dec) {
  DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
    Dir_Attributes.Decode(dec);
    Cookieverf = dec.Uint64();
    Reply.Decode(dec);
  });
}

}  // namespace xoq::nfs
