// The two faces of a wire record.
//
// Each argument record writes itself field by field to an encoder
// (Serializable::Marshal); each result record reads itself field by field
// from a decoder (Deserializable::Unmarshal). Every record here offers both,
// so that test servers and proxies can read what the client writes and
// write what it reads. Nested records (handles, attributes, ...) are plain
// structs with Encode and Decode members.
#ifndef XOQCORE_NFS_WIRE_RECORDS_BASE_H_
#define XOQCORE_NFS_WIRE_RECORDS_BASE_H_

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/xdr_decoder.h"
#include "pkgs/xoqcore/nfs/wire/xdr_encoder.h"

namespace xoq::nfs {

class Serializable {
 public:
  virtual ~Serializable() = default;
  // Writes the record; the encoder's first failure stops it and is returned.
  virtual Error Marshal(XdrEncoder& enc) const = 0;
};

class Deserializable {
 public:
  virtual ~Deserializable() = default;
  // Reads the record; the first failure stops it and is returned. Bytes
  // after the last field read are left alone (each reply is a record of its
  // own, so the caller ignores them).
  virtual Error Unmarshal(XdrDecoder& dec) = 0;
};

// Gives a struct with Encode(XdrEncoder&) const and Decode(XdrDecoder&)
// both interfaces.
template <class Self>
struct XdrMessage : Serializable, Deserializable {
  Error Marshal(XdrEncoder& enc) const override {
    static_cast<const Self*>(this)->Encode(enc);
    return enc.err();
  }
  Error Unmarshal(XdrDecoder& dec) override {
    static_cast<Self*>(this)->Decode(dec);
    return dec.err();
  }
  // Records compare by their fields only.
  bool operator==(const XdrMessage&) const { return true; }
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RECORDS_BASE_H_
