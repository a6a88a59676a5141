#include "pkgs/xoqarc/is_file_gzip.h"

#include "pkgs/xoqarc/gzip_header.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {
namespace {

// The session's bytes through a small buffer: a header is a few bytes, but
// its name or extra field may be long.
class SessionBytes final : public GzipByteSource {
 public:
  explicit SessionBytes(FileIOSession& s) : session_(s) {}
  Result<uint8_t> ReadByte() override {
    if (pos_ == len_) {
      if (err_) return err_;
      Result<std::size_t> r = session_.Read(buf_, sizeof buf_);
      len_ = r.value;
      pos_ = 0;
      err_ = r.err;
      if (len_ == 0) return err_ ? err_ : NewError("empty read");
    }
    return static_cast<uint8_t>(buf_[pos_++]);
  }

 private:
  FileIOSession& session_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
  Error err_;
};

}  // namespace

Result<bool> isFileGzip(const FilePtr& file) {
  Result<FileIOSessionPtr> session = file->Open(XOQFlag::kRead);
  if (session.err) return CheckReadPermissionError(session.err);
  SessionBytes bytes(*session.value);
  Error err = ReadGzipMemberHeader(bytes);
  session.value->Close();
  return err == nullptr;
}

}  // namespace xoq::xoqarc
