#include "pkgs/xoqarc/ustar_block.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqcore/common/exit.h"

namespace xoq::xoqarc {
namespace {

// Copies at most the field's width; the rest of the field stays zero, so a
// shorter text is followed by NUL.
void CopyText(char* out, BlockField f, std::string_view text) {
  std::memcpy(out + f.offset, text.data(), text.size() < f.width ? text.size() : f.width);
}

void CopyNumber(char* out, BlockField f, uint64_t v) { copyNum(out + f.offset, f.width, v); }

}  // namespace

std::string_view TextOf(std::string_view field) {
  std::size_t nul = field.find('\0');
  return nul == std::string_view::npos ? field : field.substr(0, nul);
}

uint64_t BlockChecksum(std::string_view block) {
  if (block.size() != kBlockSize) Panic("BlockChecksum: a header block has 512 bytes");
  // Every header of an archive is summed on the reader's one thread: a test
  // per byte for the checksum field made this the largest cost of a
  // listing. The field's bytes are masked out instead and counted as the
  // eight spaces they stand for.
  constexpr uint64_t kFieldAsSpaces = 8 * uint64_t{' '};
  const char* p = block.data();
#if defined(__SSE2__)
  // The 16 bytes from 144 hold the checksum field at 148..155.
  static_assert(ustar::kChecksum.offset == 148 && ustar::kChecksum.width == 8);
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set_epi32(-1, 0, 0, -1);
  __m128i acc = zero;
  for (std::size_t i = 0; i < 144; i += 16) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
  }
  const __m128i field = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 144)), keep);
  acc = _mm_add_epi64(acc, _mm_sad_epu8(field, zero));
  for (std::size_t i = 160; i < kBlockSize; i += 16) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
  }
  const uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                       static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  return sum + kFieldAsSpaces;
#else
  uint32_t sum = 0;
  for (std::size_t i = 0; i < ustar::kChecksum.offset; ++i) sum += static_cast<uint8_t>(p[i]);
  for (std::size_t i = ustar::kChecksum.offset + ustar::kChecksum.width; i < kBlockSize; ++i) {
    sum += static_cast<uint8_t>(p[i]);
  }
  return sum + kFieldAsSpaces;
#endif
}

void serializeUstarHeader(const headerInternal& h, std::string_view name, std::string_view prefix, char* out) {
  CopyText(out, ustar::kName, name);
  CopyNumber(out, ustar::kMode, h.mode);
  CopyNumber(out, ustar::kUid, h.uid);
  CopyNumber(out, ustar::kGid, h.gid);
  CopyNumber(out, ustar::kSize, h.size);
  // Negative times never get here: both serializers store 0 for them.
  CopyNumber(out, ustar::kModTime, h.modTime.sec < 0 ? 0 : static_cast<uint64_t>(h.modTime.sec));
  out[155] = ' ';
  out[ustar::kTypeflag.offset] = static_cast<char>(h.typeflag);
  CopyText(out, ustar::kLinkname, h.linkname);
  std::memcpy(out + ustar::kMagic.offset, "ustar", 5);
  std::memcpy(out + ustar::kVersion.offset, "00", 2);
  CopyText(out, ustar::kUname, h.uname);
  CopyText(out, ustar::kGname, h.gname);
  CopyNumber(out, ustar::kDevMajor, h.devmajor);
  CopyNumber(out, ustar::kDevMinor, h.devminor);
  CopyText(out, ustar::kPrefix, prefix);
  uint64_t sum = BlockChecksum(std::string_view(out, kBlockSize));
  copyNum(out + ustar::kChecksum.offset, 7, sum);
}

}  // namespace xoq::xoqarc
