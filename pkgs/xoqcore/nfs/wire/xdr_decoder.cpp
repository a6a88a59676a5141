/*
 * Turns the bytes of a Record into values while hiding where one view ends and the next begins.
 * Each public read first asks Need whether enough bytes are left, then lets Read move the
 * position, with a shortcut in Uint32. The position is a view index plus an offset, and remaining_
 * must shrink in step with it because the length checks rely on it alone. Variable-length reads
 * check twice: once for the length word and once for what it announces.
 */
#include "pkgs/xoqcore/nfs/wire/xdr_decoder.h"

#include <cstring>

#include "pkgs/xoqcore/nfs/wire/xdr_error.h"

namespace xoq::nfs {

namespace {
inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// Bytes needed to reach a multiple of 4: 3 for n = 5, and 0 for n = 8 thanks to the outer
// remainder.
constexpr std::size_t Pad(std::size_t n) { return (4 - n % 4) % 4; }
}  // namespace

XdrDecoder::XdrDecoder(const Record& record) : record_(record), remaining_(record.size()) {}

bool XdrDecoder::Need(std::size_t n, const char* op) {
  if (err_) return false;
  if (n > remaining_) {
    err_ = NewXdrError(XdrErrorKind::kIO, op,
                       fmt::format("unexpected EOF while decoding {} bytes", n), kErrUnexpectedEOF);
    return false;
  }
  return true;
}

// A null dst skips the bytes without copying, which is how padding is passed over. With n = 0 no
// view is touched, so the call is fine at the end of the record.
void XdrDecoder::Read(void* dst, std::size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  remaining_ -= n;
  while (n > 0) {
    const RecordView& v = record_.view(view_);
    std::size_t take = v.size - pos_;
    if (take > n) take = n;
    if (out != nullptr) {
      std::memcpy(out, v.data + pos_, take);
      out += take;
    }
    pos_ += take;
    n -= take;
    // Moving on as soon as a view is used up keeps pos_ inside the current view for the next read;
    // it also steps over empty views.
    if (pos_ == v.size) {
      ++view_;
      pos_ = 0;
    }
  }
}

uint32_t XdrDecoder::Uint32() {
  if (!Need(4, "DecodeUint")) return 0;
  const RecordView& v = record_.view(view_);
  // A word that ends exactly at the view's end takes the slow path, because only Read advances to
  // the next view.
  if (v.size - pos_ > 4) {  // fast path: the word lies inside this view, which goes on
    uint32_t x = Load32(v.data + pos_);
    pos_ += 4;
    remaining_ -= 4;
    return x;
  }
  uint8_t b[4];
  Read(b, 4);
  return Load32(b);
}

uint64_t XdrDecoder::Uint64() {
  if (!Need(8, "DecodeUhyper")) return 0;
  uint8_t b[8];
  Read(b, 8);
  return (uint64_t{Load32(b)} << 32) | Load32(b + 4);
}

bool XdrDecoder::Bool() {
  // Checked here as well as in Uint32 so that a short record is reported under this operation's
  // name.
  if (!Need(4, "DecodeBool")) return false;
  uint32_t v = Uint32();
  if (v > 1) {
    Fail(NewXdrError(XdrErrorKind::kBadEnumValue, "DecodeBool",
                     fmt::format("'{}' is not a valid boolean", v)));
    return false;
  }
  return v == 1;
}

void XdrDecoder::Opaque(std::string* out) {
  out->clear();
  if (!Need(4, "DecodeOpaque")) return;
  uint32_t n = Uint32();
  std::size_t total = std::size_t{n} + Pad(n);
  // The padding counts too: a length of 5 needs 8 bytes left. The check comes before resize, so
  // the allocation is bounded by the record's size.
  if (total > remaining_) {
    Fail(NewXdrError(XdrErrorKind::kIO, "DecodeOpaque",
                     fmt::format("length {} exceeds the {} bytes left in the record", n, remaining_),
                     kErrUnexpectedEOF));
    return;
  }
  out->resize(n);
  Read(out->data(), n);
  Read(nullptr, Pad(n));
}

void XdrDecoder::FixedOpaque(void* out, std::size_t n) {
  if (!Need(n + Pad(n), "DecodeFixedOpaque")) return;
  Read(out, n);
  Read(nullptr, Pad(n));
}

void XdrDecoder::Uint32Array(std::vector<uint32_t>* out) {
  out->clear();
  if (!Need(4, "DecodeArray")) return;
  uint32_t n = Uint32();
  if (std::size_t{n} * 4 > remaining_) {
    Fail(NewXdrError(XdrErrorKind::kIO, "DecodeArray",
                     fmt::format("{} elements exceed the {} bytes left in the record", n, remaining_),
                     kErrUnexpectedEOF));
    return;
  }
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*out)[i] = Uint32();
}

void XdrDecoder::Skip(std::size_t n) {
  if (!Need(n, "Skip")) return;
  Read(nullptr, n);
}

Result<std::size_t> XdrDecoder::DecodeFixedOpaqueToBuffer(std::span<uint8_t> buffer, uint32_t n) {
  if (err_) return err_;
  if (n == 0) return std::size_t{0};
  // The length is a signed 32-bit number on the wire: 2^31 or more is as bad
  // as a length whose padding overflows.
  uint64_t total = uint64_t{n} + Pad(n);
  if (n >= 0x80000000u || total > 0x7fffffffu) {
    Fail(NewXdrError(XdrErrorKind::kOverflow, "DecodeFixedOpaque", "data exceeds max slice limit"));
    return err_;
  }
  if (n > buffer.size()) {
    // A server that sends more than was asked: never write past the buffer.
    Fail(NewXdrError(XdrErrorKind::kOverflow, "DecodeFixedOpaque",
                     fmt::format("data of {} bytes exceeds the buffer of {} bytes", n,
                                 buffer.size())));
    return err_;
  }
  // The buffer need only hold the data, but the record must hold the padding as well.
  if (total > remaining_) {
    Fail(NewXdrError(XdrErrorKind::kIO, "DecodeFixedOpaque",
                     fmt::format("{} while decoding {} bytes", kErrUnexpectedEOF->Message(), total),
                     kErrUnexpectedEOF));
    return Result<std::size_t>(0, err_);
  }
  Read(buffer.data(), n);
  Read(nullptr, Pad(n));
  return static_cast<std::size_t>(total);
}

}  // namespace xoq::nfs
