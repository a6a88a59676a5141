/*
 * Computes the same CRC-32 through ISA-L or zlib and joins the CRCs of adjacent pieces, so a value
 * begun with one library can be continued with the other.
 */
#include "pkgs/xoqarc/crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

static_assert(sizeof(z_off_t) == 8, "member lengths need a 64-bit z_off_t");

namespace xoq::xoqarc {

uint32_t Crc32(uint32_t crc, const void* data, std::size_t len) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), len);
}

uint32_t CrcForDeflate(uint32_t crc, const void* data, std::size_t len) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), len));
}

uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
  // len_b must fit in a signed 64-bit integer.
  return static_cast<uint32_t>(crc32_combine(crc_a, crc_b, static_cast<z_off_t>(len_b)));
}

}  // namespace xoq::xoqarc
