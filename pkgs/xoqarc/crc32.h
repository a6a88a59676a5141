// CRC-32 of gzip (the reflected IEEE polynomial).
#ifndef XOQARC_CRC32_H_
#define XOQARC_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace xoq::xoqarc {

// The CRC of data continued from crc (0 for the start of a stream). ISA-L's
// carry-less multiplication is several times faster than zlib here.
uint32_t Crc32(uint32_t crc, const void* data, std::size_t len);

// The CRC of A followed by B from the CRCs of both and the length of B.
uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);

}  // namespace xoq::xoqarc

#endif  // XOQARC_CRC32_H_
