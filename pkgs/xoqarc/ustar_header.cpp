/*
 * Turns a 512-byte block into a header object and decodes its fields on demand. NewUstarHeader
 * compares the stored checksum with the computed one; the accessors then cut their field out of
 * raw_ with FieldOf and hand it to TextOf or a number parser. Time, size, uid and gid are parsed
 * on each call until KeepNumbers stores them and sets kept_.
 */
#include "pkgs/xoqarc/ustar_header.h"

#include <cstring>

#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::xoqarc {

std::function<Result<std::shared_ptr<UstarHeader>>(std::string_view block)> ustarHeaderParser = NewUstarHeader;

uint64_t parseUintAndWriteError(std::string_view field, uint64_t max, std::string_view label) {
  Result<uint64_t> r = parseUint(field, max);
  if (r.err) {
    PrintErrorf("xoqarc: cannot parse {}, falling back to 0: {}\n", label, r.err);
    return 0;
  }
  return r.value;
}

// parseInt is the signed parser, needed because a base-256 field can hold a time before 1970, such
// as -315619200.
Timespec parseOctalTime(std::string_view field) {
  Result<int64_t> r = parseInt(field);
  if (r.err) {
    PrintErrorf("xoqarc: cannot parse time, falling back to 0: {}\n", r.err);
    return Timespec{};
  }
  return Timespec{r.value, 0};
}

// Copies 500 bytes without looking at the view's length, so block must hold at least that many.
// The prefix ends at 345 + 155 = 500, so the 12 bytes left out belong to no field.
UstarHeader::UstarHeader(std::string_view block) { std::memcpy(raw_.data(), block.data(), raw_.size()); }

namespace {

// A device-number field: 0 when it holds nothing but NULs and spaces.
uint64_t DeviceNumber(std::string_view field) {
  // The explicit length 2 keeps the NUL in the set; as a plain C string the literal would end
  // before it and be empty.
  if (field.find_first_not_of(std::string_view("\0 ", 2)) == std::string_view::npos) return 0;
  Result<uint64_t> r = parseUint(field, kMaxUint64);
  return r.err ? 0 : r.value;
}

}  // namespace

uint64_t UstarHeader::DevMajor() const { return DeviceNumber(FieldOf(Raw(), ustar::kDevMajor)); }

uint64_t UstarHeader::DevMinor() const { return DeviceNumber(FieldOf(Raw(), ustar::kDevMinor)); }

uint64_t UstarHeader::GID() const {
  return kept_ ? gid_ : parseUintAndWriteError(FieldOf(Raw(), ustar::kGid), kMaxTarId, "GID");
}

uint64_t UstarHeader::UID() const {
  return kept_ ? uid_ : parseUintAndWriteError(FieldOf(Raw(), ustar::kUid), kMaxTarId, "UID");
}

uint64_t UstarHeader::Size() const {
  return kept_ ? size_ : parseUintAndWriteError(FieldOf(Raw(), ustar::kSize), kMaxTarSize, "Size");
}

Timespec UstarHeader::ModTime() const { return kept_ ? modTime_ : parseOctalTime(FieldOf(Raw(), ustar::kModTime)); }

void UstarHeader::KeepNumbers() {
  if (kept_) return;
  modTime_ = ModTime();
  size_ = Size();
  uid_ = UID();
  gid_ = GID();
  // Set last, because the accessors parse only while it is false; set earlier, the calls above
  // would return the zero defaults and leave the fields unread.
  kept_ = true;
}

std::string UstarHeader::Gname() const { return std::string(TextOf(FieldOf(Raw(), ustar::kGname))); }
std::string UstarHeader::Uname() const { return std::string(TextOf(FieldOf(Raw(), ustar::kUname))); }
std::string UstarHeader::Linkname() const { return std::string(TextOf(FieldOf(Raw(), ustar::kLinkname))); }

uint32_t UstarHeader::Mode() const {
  Result<uint64_t> r = parseUint(FieldOf(Raw(), ustar::kMode), kMaxUint32);
  // Old formats keep the file type bits of stat in the field; only the
  // permission, set-id and sticky bits are the entry's mode.
  uint64_t m = r.err ? 0 : r.value & 07777;
  // The low nine bits carry over unchanged and the three above them are translated one by one:
  // 04755 in a directory block gives 0755 | kSetuid | kDir.
  uint32_t word = static_cast<uint32_t>(m & 0777);
  if (m & 01000) word |= mode::kSticky;
  if (m & 02000) word |= mode::kSetgid;
  if (m & 04000) word |= mode::kSetuid;
  switch (Type()) {
    case TypeSymLink:
      word |= mode::kSymlink;
      break;
    case TypeChar:
      word |= mode::kCharDevice;
      break;
    case TypeBlock:
      word |= mode::kDevice;
      break;
    case TypeDir:
      word |= mode::kDir;
      break;
    case TypeFifo:
      word |= mode::kNamedPipe;
      break;
    default:
      break;
  }
  return word;
}

std::string UstarHeader::Name() const {
  std::string name(TextOf(FieldOf(Raw(), ustar::kName)));
  // GNU blocks ("ustar  " NUL) keep access and change times where POSIX
  // keeps the prefix.
  if (std::memcmp(raw_.data() + ustar::kMagic.offset, "ustar\0", 6) != 0) return name;
  std::string_view prefix = TextOf(FieldOf(Raw(), ustar::kPrefix));
  // Without this return a block with no prefix would give "/dir/file" for "dir/file".
  if (prefix.empty()) return name;
  return std::string(prefix) + "/" + name;
}

// Clears all 100 bytes first, so nothing of the old target follows the dot. The checksum bytes in
// raw_ are left as they were.
void UstarHeader::SetLinknameForPlaceholder() {
  std::memset(raw_.data() + ustar::kLinkname.offset, 0, ustar::kLinkname.width);
  raw_[ustar::kLinkname.offset] = '.';
}

TypeFlag UstarHeader::Type() const {
  TypeFlag t = RawType();
  if (t == '\0' || t == '7') return TypeReg;
  if (t == 'D') return TypeDir;
  return t;
}

// Gives "ustar" for POSIX and GNU blocks alike, so it cannot tell them apart; Name compares the
// six raw bytes for that.
std::string UstarHeader::Magic() const {
  std::string_view f = FieldOf(Raw(), ustar::kMagic);
  std::size_t end = f.find_first_of(std::string_view("\0 ", 2));
  return std::string(end == std::string_view::npos ? f : f.substr(0, end));
}

Result<std::shared_ptr<UstarHeader>> NewUstarHeader(std::string_view block) {
  if (block.size() != kBlockSize) Panic("NewUstarHeader: a header block has 512 bytes");
  Result<uint64_t> stored = parseUint(FieldOf(block, ustar::kChecksum), kMaxUint64);
  if (stored.err) {
    debuglog::Logf("error in reading checksum for: {} ({})\n", TextOf(FieldOf(block, ustar::kName)), stored.err);
    return ErrInvalidHeader;
  }
  auto h = std::make_shared<UstarHeader>(block);
  // Sums the caller's block and not the copy, because the 12 bytes missing from raw_ count too.
  if (stored.value != BlockChecksum(block)) {
    debuglog::Logf("error in verifying checksum for: {}\n", TextOf(FieldOf(block, ustar::kName)));
    return {h, ErrInvalidHeader};
  }
  return h;
}

}  // namespace xoq::xoqarc
