// One regular file handed to the data copier, and its outcome.
#ifndef XOQCLONE_COPY_REQUEST_H_
#define XOQCLONE_COPY_REQUEST_H_

#include <atomic>
#include <memory>
#include <string>

#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/first_error.h"
#include "pkgs/xoqcore/fs/attributes.h"

namespace xoq::xoqclone {

// Written whole before it is queued; afterwards only the chunk failure
// changes (by many chunk tasks at once) and the file task applies attr.
class copyRequest {
 public:
  copyRequest(XoqCloneFilePtr file, std::shared_ptr<AttributesBuilder> attributes, std::string copy_name)
      : xcFile(std::move(file)), attr(std::move(attributes)), name(std::move(copy_name)) {}

  // The file to copy; its DestinationFile is in place.
  const XoqCloneFilePtr xcFile;
  // Applied to the copy at the end: the source's size, and mode, owner and
  // times as far as they are preserved.
  const std::shared_ptr<AttributesBuilder> attr;
  // The copy's name inside its destination directory.
  const std::string name;
  // Copied on the task that queued it (DataCopier::CopySmallFilesOnCaller):
  // its outcome is handled there, not by the dispatcher.
  bool onCaller = false;

  // Keeps err as the file's chunk failure unless one is kept already; true
  // when it was kept. Only the first failure of a file is reported.
  bool TryStoreChunkCopyError(const Error& err) {
    if (!chunk_copy_error_.Set(err)) return false;
    failed_.store(true, std::memory_order_release);
    return true;
  }
  // Cheap test for the chunk loop: whether a failure is kept.
  bool HasChunkCopyError() const { return failed_.load(std::memory_order_acquire); }
  Error ChunkCopyError() { return chunk_copy_error_.Get(); }

 private:
  FirstError chunk_copy_error_;
  std::atomic<bool> failed_{false};
};

using CopyRequestPtr = std::shared_ptr<copyRequest>;

// A finished file: its request and its failure, or none.
struct completion {
  CopyRequestPtr req;
  Error err;
};

}  // namespace xoq::xoqclone

#endif  // XOQCLONE_COPY_REQUEST_H_
