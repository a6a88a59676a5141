// XDR decoder (RFC 4506) over a record: the client's "custom decoder".
//
// Reads values in order from a Record (a chain of views). Every length read
// from the wire is checked against the bytes left in the record before
// anything is allocated or copied, so a hostile length costs nothing. The
// first failure sticks: later reads return zero values, copy nothing and
// leave err() as it was, so a record routine may check ok() only where a
// value decides what comes next (a status, a list's next-entry flag).
//
// DecodeFixedOpaqueToBuffer reads opaque data straight into the caller's
// buffer; it is how READ data reach the caller without an intermediate copy.
#ifndef XOQCORE_NFS_WIRE_XDR_DECODER_H_
#define XOQCORE_NFS_WIRE_XDR_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/xdr_record.h"

namespace xoq::nfs {

class XdrDecoder {
 public:
  // Reads from the start of record, which must outlive the decoder.
  explicit XdrDecoder(const Record& record);

  uint32_t Uint32();
  int32_t Int32() { return static_cast<int32_t>(Uint32()); }
  uint64_t Uint64();
  int64_t Int64() { return static_cast<int64_t>(Uint64()); }
  // Only 0 and 1 are booleans; any other word fails the decoding.
  bool Bool();
  // Length, bytes, padding. *out is replaced (left empty on failure).
  void Opaque(std::string* out);
  void String(std::string* out) { Opaque(out); }
  // n bytes and their padding, no length.
  void FixedOpaque(void* out, std::size_t n);
  // Count, then that many 32-bit values.
  void Uint32Array(std::vector<uint32_t>* out);
  // Skips n bytes (no padding added).
  void Skip(std::size_t n);

  // Reads n data bytes (n as sent: a 32-bit length read by the caller) into
  // the start of buffer, then their padding. Returns the bytes consumed (n
  // plus padding). Fails, reading nothing, when n plus padding exceeds
  // 2^31 - 1, when n exceeds the buffer, or when the record holds fewer
  // than n plus padding bytes.
  Result<std::size_t> DecodeFixedOpaqueToBuffer(std::span<uint8_t> buffer, uint32_t n);

  std::size_t Remaining() const { return remaining_; }
  bool ok() const { return !err_; }
  const Error& err() const { return err_; }
  void Fail(Error err) {
    if (!err_) err_ = std::move(err);
  }

 private:
  // Copies n bytes out, across views. REQUIRES: n <= remaining_.
  void Read(void* dst, std::size_t n);
  bool Need(std::size_t n, const char* op);

  const Record& record_;
  std::size_t view_ = 0;   // current view
  std::size_t pos_ = 0;    // position in it
  std::size_t remaining_;  // bytes left in the record
  Error err_;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_XDR_DECODER_H_
