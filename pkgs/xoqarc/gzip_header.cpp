#include "pkgs/xoqarc/gzip_header.h"

#include "pkgs/xoqarc/crc32.h"
#include "pkgs/xoqarc/gzip_errors.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::xoqarc {
namespace {

constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xE0;

// Reads bytes and keeps their CRC for the header checksum.
class HeaderReader {
 public:
  explicit HeaderReader(GzipByteSource& in) : in_(in) {}

  // The next byte; any end of input is a truncation once one byte was read.
  Error Next(uint8_t* b) {
    Result<uint8_t> r = in_.ReadByte();
    if (r.err) {
      if (r.err != kErrEOF) return GzipStreamError(r.err);
      return count_ == 0 ? kErrEOF : ErrGzipTruncated;
    }
    *b = r.value;
    crc_ = Crc32(crc_, b, 1);
    ++count_;
    return nullptr;
  }
  Error Skip(uint64_t n) {
    uint8_t b;
    for (uint64_t i = 0; i < n; ++i) {
      if (Error err = Next(&b)) return err;
    }
    return nullptr;
  }
  Error SkipText() {
    uint8_t b = 1;
    while (b != 0) {
      if (Error err = Next(&b)) return err;
    }
    return nullptr;
  }
  uint32_t Crc() const { return crc_; }

 private:
  GzipByteSource& in_;
  uint32_t crc_ = 0;
  uint64_t count_ = 0;
};

}  // namespace

Error ReadGzipMemberHeader(GzipByteSource& in) {
  HeaderReader r(in);
  // Magic, method, flags, time (4), extra flags, system. A wrong byte is
  // refused at once rather than after reading all ten.
  uint8_t fixed[10];
  for (int i = 0; i < 10; ++i) {
    if (Error err = r.Next(&fixed[i])) return err;
    uint8_t b = fixed[i];
    if ((i == 0 && b != 0x1f) || (i == 1 && b != 0x8b) || (i == 2 && b != 8) || (i == 3 && (b & kFlagReserved))) {
      return ErrGzipHeader;
    }
  }
  uint8_t flags = fixed[3];
  if (flags & kFlagExtra) {
    uint8_t lo, hi;
    if (Error err = r.Next(&lo)) return err;
    if (Error err = r.Next(&hi)) return err;
    if (Error err = r.Skip(uint64_t{lo} | uint64_t{hi} << 8)) return err;
  }
  if (flags & kFlagName) {
    if (Error err = r.SkipText()) return err;
  }
  if (flags & kFlagComment) {
    if (Error err = r.SkipText()) return err;
  }
  if (flags & kFlagHcrc) {
    uint32_t want = r.Crc() & 0xffff;
    uint8_t lo, hi;
    if (Error err = r.Next(&lo)) return err;
    if (Error err = r.Next(&hi)) return err;
    if ((uint32_t{lo} | uint32_t{hi} << 8) != want) return ErrGzipHeader;
  }
  return nullptr;
}

std::string GzipMemberHeader(int level) {
  char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + xfl + '\x03';
}

}  // namespace xoq::xoqarc
