// A header block as read from an archive.
//
// NewUstarHeader checks the block's checksum and keeps a copy of its first
// 500 bytes; the Header operations decode the fields when asked, but for
// the numbers the reader has had decoded once (KeepNumbers). Only the
// checksum decides whether a block is a header: the magic and version are
// not consulted, so v7, GNU, ustar and PAX blocks all read.
//
// Reading is lenient as other tars are: octal fields may start with spaces;
// a NUL or '7' type (v7 and contiguous files) is a regular file and a GNU
// dump directory ('D') a directory; the prefix field joins the name only in
// POSIX blocks (magic "ustar" NUL), since GNU blocks keep other data there.
#ifndef XOQARC_USTAR_HEADER_H_
#define XOQARC_USTAR_HEADER_H_

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkgs/xoqarc/header.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

class UstarHeader final : public Header {
 public:
  explicit UstarHeader(std::string_view block);

  // The device numbers; a field that does not parse reads 0, silently, and
  // so does an empty one (all NUL or all spaces, as GNU tar writes them for
  // members that are no devices), for which no failure is even made.
  uint64_t DevMajor() const override;
  uint64_t DevMinor() const override;
  // UID, GID, Size and ModTime read 0 from a field that does not parse,
  // after "xoqarc: cannot parse LABEL, falling back to 0: REASON" on
  // standard error. A size above 2^63-1 and an id of 2^32-1 or more do not
  // parse. After KeepNumbers they give what it read.
  uint64_t GID() const override;
  std::string Gname() const override;
  std::string Linkname() const override;
  Timespec ModTime() const override;
  // The mode field's 07777 bits as a mode word (a failure gives 0 silently),
  // with the kind bit of the type.
  uint32_t Mode() const override;
  std::string Name() const override;
  void SetLinknameForPlaceholder() override;
  uint64_t Size() const override;
  // The type byte, with NUL and '7' read as '0' and 'D' as '5'.
  TypeFlag Type() const override;
  uint64_t UID() const override;
  std::string Uname() const override;

  // The magic field up to its first NUL or space.
  std::string Magic() const;
  // The type byte as stored. The archive reader needs it beside Type: a
  // GNU dump directory ('D') is followed by data blocks, the list of its
  // names, which must be skipped although the entry is a directory.
  TypeFlag RawType() const { return static_cast<TypeFlag>(raw_[156]); }

  // Reads the time, size, uid and gid now (in this order, the order in
  // which a header laid from records reads them, so that the messages of
  // damaged fields come alike) and keeps them. The reader calls it once for
  // a member's own block before handing the header on: a damaged field is
  // then reported once, and the tasks that read the header concurrently
  // parse nothing. REQUIRES: called before the header is shared.
  void KeepNumbers();

 private:
  std::string_view Raw() const { return std::string_view(raw_.data(), raw_.size()); }
  std::array<char, 500> raw_;
  bool kept_ = false;
  Timespec modTime_{};
  uint64_t size_ = 0, uid_ = 0, gid_ = 0;
};

// Copies and verifies one 512-byte block. An unreadable checksum field gives
// no header and ErrInvalidHeader; a checksum that differs from the unsigned
// sum of the block gives the header and ErrInvalidHeader; either writes a
// line to the debug log. REQUIRES: block holds 512 bytes.
Result<std::shared_ptr<UstarHeader>> NewUstarHeader(std::string_view block);

// The decoder the archive reader calls; tests replace it.
extern std::function<Result<std::shared_ptr<UstarHeader>>(std::string_view block)> ustarHeaderParser;

// Reads an unsigned field; on failure writes "xoqarc: cannot parse LABEL,
// falling back to 0: REASON" and a line break to standard error and gives 0.
uint64_t parseUintAndWriteError(std::string_view field, uint64_t max, std::string_view label);

// A width-12 time field read so (label "time"), as seconds since 1970.
Timespec parseOctalTime(std::string_view field);

}  // namespace xoq::xoqarc

#endif  // XOQARC_USTAR_HEADER_H_
