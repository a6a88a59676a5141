// The in-memory header: built from a file for writing, or copied from any
// Header so that extract can change it.
#ifndef XOQARC_HEADER_INTERNAL_H_
#define XOQARC_HEADER_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqarc/header.h"

namespace xoq::xoqarc {

class headerInternal final : public Header {  // NOLINT: the record's name
 public:
  // The member name as it goes into the archive.
  std::string name;
  // Built from a file: permission bits plus 04000 (set-user-id), 02000
  // (set-group-id) and 01000 (sticky). Copied from a Header: its mode word.
  uint64_t mode = 0;
  uint64_t uid = 0;
  uint64_t gid = 0;
  // Bytes of data; only a regular file has any.
  uint64_t size = 0;
  Timespec modTime, cTime, aTime;
  TypeFlag typeflag = TypeReg;
  // Target of a hard or symbolic link.
  std::string linkname;
  // Owner and group names; empty under numeric owners.
  std::string uname, gname;
  uint64_t devmajor = 0, devminor = 0;

  uint64_t DevMajor() const override { return devmajor; }
  uint64_t DevMinor() const override { return devminor; }
  uint64_t GID() const override { return gid; }
  std::string Gname() const override { return gname; }
  std::string Linkname() const override { return linkname; }
  Timespec ModTime() const override { return modTime; }
  // The mode field as it is (no conversion).
  uint32_t Mode() const override { return static_cast<uint32_t>(mode); }
  std::string Name() const override { return name; }
  void SetLinknameForPlaceholder() override { linkname = "."; }
  uint64_t Size() const override { return size; }
  TypeFlag Type() const override { return typeflag; }
  uint64_t UID() const override { return uid; }
  std::string Uname() const override { return uname; }

  // Turns the header into a hard link to target. A hard link has no data in
  // the archive, and its size is 0: a reader that takes a link's size as
  // data to follow (bsdtar reads PAX hard links so) would otherwise swallow
  // the next members.
  void MakeLink(const std::string& target);
};

// A copy of every field of h, but cTime and aTime, which stay zero (a
// Header does not carry them).
std::shared_ptr<headerInternal> HeaderFromHeader(const Header& h);

// The header of a directory that an extraction must create although the
// archive has no entry for it: its own name and mode, type directory, and
// everything else from the embedded header.
class MissingParentHeader final : public Header {
 public:
  MissingParentHeader(HeaderPtr embedded, std::string name, uint32_t mode)
      : Embedded(std::move(embedded)), NameVal(std::move(name)), ModeVal(mode) {}

  uint64_t DevMajor() const override { return Embedded->DevMajor(); }
  uint64_t DevMinor() const override { return Embedded->DevMinor(); }
  uint64_t GID() const override { return Embedded->GID(); }
  std::string Gname() const override { return Embedded->Gname(); }
  std::string Linkname() const override { return Embedded->Linkname(); }
  Timespec ModTime() const override { return Embedded->ModTime(); }
  uint32_t Mode() const override { return ModeVal; }
  std::string Name() const override { return NameVal; }
  void SetLinknameForPlaceholder() override { Embedded->SetLinknameForPlaceholder(); }
  uint64_t Size() const override { return Embedded->Size(); }
  TypeFlag Type() const override { return TypeDir; }
  uint64_t UID() const override { return Embedded->UID(); }
  std::string Uname() const override { return Embedded->Uname(); }

  // REQUIRES: not null.
  HeaderPtr Embedded;
  std::string NameVal;
  uint32_t ModeVal;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_HEADER_INTERNAL_H_
