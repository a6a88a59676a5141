#include "pkgs/xoqarc/ustar_block.h"

#include <cstring>

#include "pkgs/xoqarc/tar_numbers.h"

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
  uint64_t sum = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    bool in_checksum = i >= ustar::kChecksum.offset && i < ustar::kChecksum.offset + ustar::kChecksum.width;
    sum += in_checksum ? uint64_t{' '} : static_cast<uint8_t>(block[i]);
  }
  return sum;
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
