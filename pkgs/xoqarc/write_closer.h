// The archive sink as the create operation writes it: a sequential writer
// that is closed once at the end, and the sink that closes a chain of them
// (the compressor first, then the file or stream under it).
#ifndef XOQARC_WRITE_CLOSER_H_
#define XOQARC_WRITE_CLOSER_H_

#include <memory>
#include <utility>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"

namespace xoq::xoqarc {

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

class WriteCloser : public Writer, public Closer {};

// Write goes to the embedded writer; Close closes the embedded writer first,
// then each other closer in order (all of them, whatever fails), and gives
// the first failure.
class WriterMultipleCloser final : public WriteCloser {
 public:
  WriterMultipleCloser(std::shared_ptr<WriteCloser> embedded, std::vector<std::shared_ptr<Closer>> others)
      : embedded_(std::move(embedded)), otherClosers_(std::move(others)) {}

  Result<std::size_t> Write(const char* buf, std::size_t len) override { return embedded_->Write(buf, len); }
  Error Close() override {
    Error first = embedded_->Close();
    for (const std::shared_ptr<Closer>& c : otherClosers_) {
      Error err = c->Close();
      if (!first) first = err;
    }
    return first;
  }

 private:
  std::shared_ptr<WriteCloser> embedded_;
  std::vector<std::shared_ptr<Closer>> otherClosers_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_WRITE_CLOSER_H_
