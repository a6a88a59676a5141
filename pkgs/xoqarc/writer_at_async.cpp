#include "pkgs/xoqarc/writer_at_async.h"

namespace xoq::xoqarc {

Result<std::size_t> WriterAtAsync::WriteAt(const char* buf, std::size_t len, int64_t offset) {
  if (Error recorded = err_.Get()) return {0, recorded};
  auto copy = std::make_shared<Buffer>(std::vector<char>(buf, buf + len));
  chunkCopier_->CopyChunkedAsync(std::move(copy), *inner_, offset, len, wg_, err_);
  return len;
}

Error WriterAtAsync::Close() {
  wg_.Wait();
  Error closed = inner_->Close();
  if (Error recorded = err_.Get()) return recorded;
  return closed;
}

}  // namespace xoq::xoqarc
