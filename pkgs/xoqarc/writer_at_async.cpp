/*
 * Turns positional writes into chunk copies that may finish after the call returns. Bytes are
 * either copied into a recycled array or arrive as a block to hold, and both routes share one wait
 * group and one error slot. A chunk's failure therefore surfaces in a later write or in Close,
 * since the call that scheduled it still returns len.
 */
#include "pkgs/xoqarc/writer_at_async.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace xoq::xoqarc {

// Arrays of copies no longer in use, kept for the next blocks.
struct copyFreeList {
  std::mutex mu;
  std::vector<std::vector<char>> arrays;
};

class WriterAtAsync::blockCopy final : public GetterSectionAt {
 public:
  blockCopy(std::vector<char> data, std::shared_ptr<copyFreeList> free) : data_(std::move(data)), free_(std::move(free)) {}
  ~blockCopy() override {
    // Runs on whichever thread drops the last reference, hence the lock; free_ keeps the list
    // alive even after the writer is gone.
    std::lock_guard<std::mutex> lock(free_->mu);
    // A handful is enough: as many as blocks are being written at once.
    if (free_->arrays.size() < 64) free_->arrays.push_back(std::move(data_));
  }
  Result<Section> GetSectionAt(int64_t offset, std::size_t length) override {
    Section s;
    // The view points into data_, so it is valid only while this block lives.
    s.data = std::string_view(data_.data() + offset, length);
    return s;
  }

 private:
  std::vector<char> data_;
  std::shared_ptr<copyFreeList> free_;
};

std::shared_ptr<WriterAtAsync::blockCopy> WriterAtAsync::TakeCopy(const char* buf, std::size_t len) {
  if (!free_) free_ = std::make_shared<copyFreeList>();
  std::vector<char> data;
  {
    std::lock_guard<std::mutex> lock(free_->mu);
    if (!free_->arrays.empty()) {
      data = std::move(free_->arrays.back());
      free_->arrays.pop_back();
    }
  }
  data.resize(len);
  if (len > 0) std::memcpy(data.data(), buf, len);
  return std::make_shared<blockCopy>(std::move(data), free_);
}

Result<std::size_t> WriterAtAsync::WriteAt(const char* buf, std::size_t len, int64_t offset) {
  if (Error recorded = err_.Get()) return {0, recorded};
  chunkCopier_->CopyChunkedAsync(TakeCopy(buf, len), *inner_, offset, len, wg_, err_);
  return len;
}

Result<std::size_t> WriterAtAsync::WriteBlockAt(std::shared_ptr<GetterSectionAt> block, std::size_t len,
                                                int64_t offset) {
  if (Error recorded = err_.Get()) return {0, recorded};
  chunkCopier_->CopyChunkedAsync(std::move(block), *inner_, offset, len, wg_, err_);
  return len;
}

Result<std::size_t> WriterAtToWriterAdapter::WriteBlock(std::shared_ptr<GetterSectionAt> block, std::size_t len) {
  if (async_ != nullptr) {
    // fetch_add gives the old position: from 0, blocks of 700 and 1100 bytes land at 0 and 700,
    // leaving 1800.
    const int64_t at = pos_.fetch_add(static_cast<int64_t>(len));
    return async_->WriteBlockAt(std::move(block), len, at);
  }
  Result<Section> s = block->GetSectionAt(0, len);
  if (s.err) return {0, s.err};
  return Write(s.value.data.data(), s.value.data.size());
}

Error WriterAtAsync::Close() {
  // Chunk tasks use inner_ and may still record an error, so waiting comes before both closing and
  // reading err_.
  wg_.Wait();
  Error closed = inner_->Close();
  if (Error recorded = err_.Get()) return recorded;
  return closed;
}

}  // namespace xoq::xoqarc
