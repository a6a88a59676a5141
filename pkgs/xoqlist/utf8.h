// UTF-8 decoding with the conventions the lister's outputs share: a byte
// that does not start a valid sequence (bad lead byte, missing or wrong
// continuation, overlong form, surrogate, beyond U+10FFFF) is one
// character of its own, read as U+FFFD.
#ifndef XOQLIST_UTF8_H_
#define XOQLIST_UTF8_H_

#include <cstddef>
#include <cstdint>

namespace xoq::xoqlist::utf8 {

inline constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the character at p (n > 0 bytes available). Returns the number
// of bytes it takes (1 to 4) and sets *cp; *valid is false for an invalid
// byte (then the length is 1 and *cp is U+FFFD).
inline std::size_t Decode(const unsigned char* p, std::size_t n, uint32_t* cp, bool* valid) {
  unsigned char b0 = p[0];
  *valid = true;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n >= 2 && cont(p[1])) {
      *cp = (uint32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
      return 2;
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (n >= 3 && p[1] >= lo && p[1] <= hi && cont(p[2])) {
      *cp = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      return 3;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (n >= 4 && p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) {
      *cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
            (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      return 4;
    }
  }
  *valid = false;
  *cp = kReplacement;
  return 1;
}

}  // namespace xoq::xoqlist::utf8

#endif  // XOQLIST_UTF8_H_
