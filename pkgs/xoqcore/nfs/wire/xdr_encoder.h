// XDR encoder (RFC 4506): appends the encoding of values to a byte string.
//
// 32-bit integers and 64-bit hypers are big-endian, booleans the integers
// 0 and 1, strings and variable-length opaques a 32-bit length followed by
// the bytes and zero padding to a multiple of 4. The first failure sticks:
// later Put calls do nothing and err() reports it. A failed encoding may have
// appended some bytes; the caller that owns the output drops them (the RPC
// client encodes each call into scratch space and discards it on failure).
#ifndef XOQCORE_NFS_WIRE_XDR_ENCODER_H_
#define XOQCORE_NFS_WIRE_XDR_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/xdr_record.h"

namespace xoq::nfs {

class XdrEncoder {
 public:
  // Appends to *out, which must outlive the encoder. The encoding fails
  // once out would grow beyond limit bytes in all.
  explicit XdrEncoder(std::string* out, std::size_t limit = kMaxRecordSize)
      : out_(out), limit_(limit) {}

  void PutUint32(uint32_t v);
  void PutInt32(int32_t v) { PutUint32(static_cast<uint32_t>(v)); }
  void PutUint64(uint64_t v);
  void PutInt64(int64_t v) { PutUint64(static_cast<uint64_t>(v)); }
  void PutBool(bool v) { PutUint32(v ? 1 : 0); }
  // Length, bytes, padding.
  void PutOpaque(std::string_view bytes);
  void PutString(std::string_view s) { PutOpaque(s); }
  // Bytes and padding, no length.
  void PutFixedOpaque(std::string_view bytes);
  // Count, then each value.
  void PutUint32Array(std::span<const uint32_t> values);

  bool ok() const { return !err_; }
  const Error& err() const { return err_; }
  // Records a failure of the caller's own (say, a value out of range).
  void Fail(Error err) {
    if (!err_) err_ = std::move(err);
  }

 private:
  bool Room(std::size_t n, const char* op);

  std::string* out_;
  std::size_t limit_;
  Error err_;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_XDR_ENCODER_H_
