#include "pkgs/xoqcore/fs/buffered_cursor.h"

#include <mutex>
#include <utility>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/refillable_buffer.h"

namespace xoq {

namespace {

class BufferedCursor final : public ReadDirIter {
 public:
  explicit BufferedCursor(ReadDirIterPtr inner) : inner_(std::move(inner)) {
    buffer_ = NewRefillableBuffer<FilePtr>([this] { return SourceHasNext(); }, [this] { return Fill(); });
    buffer_->Refill();
  }

  void Close() override { inner_->Close(); }

  bool HasNext() override {
    if (buffer_->HasNext()) return true;
    std::lock_guard<std::mutex> lock(mu_);
    return pending_ != nullptr;
  }

  DirBatch Next(int n) override {
    if (n != 1) Panic("bufferedCursor only support batch size of 1");
    Result<FilePtr> item = buffer_->Next();
    DirBatch out;
    std::lock_guard<std::mutex> lock(mu_);
    if (item.err) {
      // A failed read that gave no entry ends the reading with its failure.
      out.err = pending_ ? std::move(pending_) : kErrEOF;
      pending_ = nullptr;
      return out;
    }
    out.files.push_back(std::move(item.value));
    out.entry_errors = std::move(entry_errors_);
    entry_errors_.clear();
    out.err = std::move(pending_);
    pending_ = nullptr;
    return out;
  }

 private:
  // Runs under the buffer's write lock.
  bool SourceHasNext() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (failed_) return false;
    }
    return inner_->HasNext();
  }

  // Runs under the buffer's write lock.
  std::vector<FilePtr> Fill() {
    DirBatch b = inner_->Next(kBufferedCursorRefillSize);
    std::lock_guard<std::mutex> lock(mu_);
    entry_errors_ = std::move(b.entry_errors);
    pending_ = b.err;
    if (b.err) failed_ = true;
    return std::move(b.files);
  }

  ReadDirIterPtr inner_;
  std::shared_ptr<RefillableBufferImpl<FilePtr>> buffer_;
  std::mutex mu_;  // guards the fields below
  Error pending_;  // error of the last refill, not yet handed out
  std::vector<Error> entry_errors_;
  bool failed_ = false;
};

}  // namespace

ReadDirIterPtr NewBufferedCursor(ReadDirIterPtr inner) { return std::make_shared<BufferedCursor>(std::move(inner)); }

}  // namespace xoq
