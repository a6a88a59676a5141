/*
 * Appends values to the caller's string in XDR form, each Put call first reserving its full size
 * through Room. Because the check covers length, data and padding together, a refused value adds
 * no bytes, though values written before it remain. The limit applies to the whole string,
 * including what it held before the encoder was made.
 */
#include "pkgs/xoqcore/nfs/wire/xdr_encoder.h"

#include <cstring>

#include "pkgs/xoqcore/nfs/wire/xdr_error.h"

namespace xoq::nfs {

namespace {
inline void Store32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}
}  // namespace

bool XdrEncoder::Room(std::size_t n, const char* op) {
  if (err_) return false;
  // Compares by subtraction so that a huge n cannot wrap the sum; the first test keeps limit_ - n
  // from going below zero. With limit 10, 8 bytes present and n = 4, 8 > 6 fails.
  if (n > limit_ || out_->size() > limit_ - n) {
    err_ = NewXdrError(XdrErrorKind::kOverflow, op,
                       fmt::format("encoding exceeds the record limit of {} bytes", limit_));
    return false;
  }
  return true;
}

void XdrEncoder::PutUint32(uint32_t v) {
  if (!Room(4, "EncodeUint")) return;
  char b[4];
  Store32(b, v);
  out_->append(b, 4);
}

void XdrEncoder::PutUint64(uint64_t v) {
  if (!Room(8, "EncodeUhyper")) return;
  char b[8];
  Store32(b, static_cast<uint32_t>(v >> 32));
  Store32(b + 4, static_cast<uint32_t>(v));
  out_->append(b, 8);
}

void XdrEncoder::PutOpaque(std::string_view bytes) {
  if (err_) return;
  if (bytes.size() > UINT32_MAX) {
    Fail(NewXdrError(XdrErrorKind::kOverflow, "EncodeOpaque",
                     fmt::format("data of {} bytes exceeds max length", bytes.size())));
    return;
  }
  std::size_t pad = (4 - bytes.size() % 4) % 4;
  if (!Room(4 + bytes.size() + pad, "EncodeOpaque")) return;
  char b[4];
  Store32(b, static_cast<uint32_t>(bytes.size()));
  out_->append(b, 4);
  out_->append(bytes.data(), bytes.size());
  out_->append(pad, '\0');
}

void XdrEncoder::PutFixedOpaque(std::string_view bytes) {
  std::size_t pad = (4 - bytes.size() % 4) % 4;
  if (!Room(bytes.size() + pad, "EncodeFixedOpaque")) return;
  out_->append(bytes.data(), bytes.size());
  out_->append(pad, '\0');
}

void XdrEncoder::PutUint32Array(std::span<const uint32_t> values) {
  if (err_) return;
  // Keeps the elements' byte size, 4 times the count, within 32 bits.
  if (values.size() > UINT32_MAX / 4) {
    Fail(NewXdrError(XdrErrorKind::kOverflow, "EncodeArray", "too many elements"));
    return;
  }
  // Room for the count and all elements is checked up front, so the PutUint32 calls below cannot
  // fail halfway through.
  if (!Room(4 + 4 * values.size(), "EncodeArray")) return;
  PutUint32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) PutUint32(v);
}

}  // namespace xoq::nfs
