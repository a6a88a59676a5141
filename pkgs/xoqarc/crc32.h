// CRC-32 of gzip (the reflected IEEE polynomial).
#ifndef XOQARC_CRC32_H_
#define XOQARC_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace xoq::xoqarc {

// The CRC of data continued from crc (0 for the start of a stream), with
// ISA-L's carry-less multiplication: several times faster than zlib's, and
// the inflater's choice. Not for threads that run zlib's deflate: on this
// hardware deflate ran some 15 % slower on a core that had just run ISA-L's
// wide vector code, which cost more than the CRC saved (see CrcForDeflate).
uint32_t Crc32(uint32_t crc, const void* data, std::size_t len);

// The same CRC with zlib's own code, for the compressing threads.
uint32_t CrcForDeflate(uint32_t crc, const void* data, std::size_t len);

// The CRC of A followed by B from the CRCs of both and the length of B.
uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);

}  // namespace xoq::xoqarc

#endif  // XOQARC_CRC32_H_
