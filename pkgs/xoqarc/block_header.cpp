#include "pkgs/xoqarc/block_header.h"

namespace xoq::xoqarc {

// In the order the in-memory header reads them, so that the messages of
// damaged fields come in the same order.
blockHeader::blockHeader(std::shared_ptr<UstarHeader> block)
    : block_(std::move(block)),
      size_(0),
      uid_(0),
      gid_(0),
      modTime_(block_->ModTime()) {
  size_ = block_->Size();
  uid_ = block_->UID();
  gid_ = block_->GID();
}

}  // namespace xoq::xoqarc
