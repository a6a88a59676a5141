// The header of a member that has no extended records: its block, decoded
// field by field when asked.
//
// Most members of most archives carry no extended header; building a full
// in-memory header for each (names copied, every number parsed) on the
// reader's one thread would make the reader the bottleneck of a listing.
// This header reads its block on whichever task asks, many at once. The
// numbers whose parse failure is reported (size, uid, gid, time) are
// parsed once, by the reader, so that a damaged field is reported once.
#ifndef XOQARC_BLOCK_HEADER_H_
#define XOQARC_BLOCK_HEADER_H_

#include <memory>
#include <string>

#include "pkgs/xoqarc/header.h"
#include "pkgs/xoqarc/ustar_header.h"

namespace xoq::xoqarc {

class blockHeader final : public Header {  // NOLINT: the record's name
 public:
  // Parses the reported numbers now.
  explicit blockHeader(std::shared_ptr<UstarHeader> block);

  uint64_t DevMajor() const override { return block_->DevMajor(); }
  uint64_t DevMinor() const override { return block_->DevMinor(); }
  uint64_t GID() const override { return gid_; }
  std::string Gname() const override { return block_->Gname(); }
  std::string Linkname() const override { return block_->Linkname(); }
  Timespec ModTime() const override { return modTime_; }
  uint32_t Mode() const override { return block_->Mode(); }
  std::string Name() const override { return block_->Name(); }
  void SetLinknameForPlaceholder() override { block_->SetLinknameForPlaceholder(); }
  uint64_t Size() const override { return size_; }
  TypeFlag Type() const override { return block_->Type(); }
  uint64_t UID() const override { return uid_; }
  std::string Uname() const override { return block_->Uname(); }

 private:
  std::shared_ptr<UstarHeader> block_;
  uint64_t size_, uid_, gid_;
  Timespec modTime_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_BLOCK_HEADER_H_
