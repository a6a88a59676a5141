// An entry that is only a header: no data, no pool. What a postponed link
// keeps of its member (the member's own entry goes back to the pool at
// once, with whatever data it held), and the placeholder's copy.
#ifndef XOQARC_EXTRACT_HEADER_ENTRY_H_
#define XOQARC_EXTRACT_HEADER_ENTRY_H_

#include <cstdint>

#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/header.h"

namespace xoq::xoqarc {

class HeaderEntry final : public Entry {
 public:
  HeaderEntry(HeaderPtr header, uint64_t data_offset, bool missing_parent = false)
      : header_(std::move(header)), offset_(data_offset), missingParent_(missing_parent) {}

  void AddNextDataChunk(ChunkRef) override {}
  bool ForceOverwrite() const override { return force_; }
  uint64_t GetDataOffset() const override { return offset_; }
  const HeaderPtr& GetHeader() const override { return header_; }
  ChunkRef GetNextDataChunk() override { return nullptr; }
  bool IsMissingParent() const override { return missingParent_; }
  // Owned by its holder; nothing to give back.
  void Release() override {}
  void SetForceOverwrite(bool v) override { force_ = v; }

 private:
  HeaderPtr header_;
  uint64_t offset_;
  bool missingParent_;
  bool force_ = false;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_HEADER_ENTRY_H_
