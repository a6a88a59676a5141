// The 512-byte ustar block: where each field lies, its checksum, and how a
// header is rendered into one.
#ifndef XOQARC_USTAR_BLOCK_H_
#define XOQARC_USTAR_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkgs/xoqarc/header_internal.h"

namespace xoq::xoqarc {

inline constexpr std::size_t kBlockSize = 512;

// A field of the block: its offset and width in bytes.
struct BlockField {
  std::size_t offset, width;
};

namespace ustar {
inline constexpr BlockField kName{0, 100};
inline constexpr BlockField kMode{100, 8};
inline constexpr BlockField kUid{108, 8};
inline constexpr BlockField kGid{116, 8};
inline constexpr BlockField kSize{124, 12};
inline constexpr BlockField kModTime{136, 12};
inline constexpr BlockField kChecksum{148, 8};
inline constexpr BlockField kTypeflag{156, 1};
inline constexpr BlockField kLinkname{157, 100};
inline constexpr BlockField kMagic{257, 6};
inline constexpr BlockField kVersion{263, 2};
inline constexpr BlockField kUname{265, 32};
inline constexpr BlockField kGname{297, 32};
inline constexpr BlockField kDevMajor{329, 8};
inline constexpr BlockField kDevMinor{337, 8};
inline constexpr BlockField kPrefix{345, 155};
}  // namespace ustar

// The field's bytes within a block.
inline std::string_view FieldOf(std::string_view block, BlockField f) { return block.substr(f.offset, f.width); }

// A text field up to its first NUL (or all of it).
std::string_view TextOf(std::string_view field);

// The unsigned sum of all 512 bytes with the eight checksum bytes counted
// as spaces. REQUIRES: block holds 512 bytes.
uint64_t BlockChecksum(std::string_view block);

// Renders h into the 512 bytes at out, which must be zero: name and prefix
// as given (the two parts of the split member name), the numeric fields in
// octal, "ustar" NUL and "00", then the checksum (six octal digits, NUL,
// space). Values are taken as they are: the checkers have made them fit.
void serializeUstarHeader(const headerInternal& h, std::string_view name, std::string_view prefix, char* out);

}  // namespace xoq::xoqarc

#endif  // XOQARC_USTAR_BLOCK_H_
