// Moving one chunk of file data from a source to a destination, leaving a
// hole where the chunk is all zeros when asked to; the copier and the
// archiver both move data this way.
#ifndef XOQCORE_FS_CHUNK_COPY_H_
#define XOQCORE_FS_CHUNK_COPY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

// Bytes of a section; data stays valid while the source and owned live.
struct Section {
  std::string_view data;
  std::shared_ptr<char[]> owned;  // set when the bytes were read into a new array
};

// A source of sections: the bytes at (offset, length), fewer at the end of
// the source, and an error.
class GetterSectionAt {
 public:
  virtual ~GetterSectionAt() = default;
  virtual Result<Section> GetSectionAt(int64_t offset, std::size_t length) = 0;
};

// A positional reader and a positional writer.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) = 0;
};
class WriterAt {
 public:
  virtual ~WriterAt() = default;
  virtual Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) = 0;
};
// A sequential writer.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<std::size_t> Write(const char* buf, std::size_t len) = 0;
};

// Copies length bytes at src_offset of src to dst at dst_offset. With
// holes allowed an all-zero section (an empty one included) is not written.
// A short write is continued at the advanced offset, three writes at most,
// then "reached the limit of retry count". A refused read becomes "Cannot
// open: Permission denied". A section shorter than length (the source
// shrank while it was copied) is an error: nothing is written.
Error CopyFileChunk(GetterSectionAt& src, int64_t src_offset, WriterAt& dst, int64_t dst_offset,
                    std::size_t length, bool holes_allowed);

// A fixed-length byte array made by its user; nothing ever grows it. Its
// sections are views into it. Written by one task before it is shared.
class Buffer final : public GetterSectionAt, public WriterAt {
 public:
  explicit Buffer(std::size_t length) : data_(length) {}
  explicit Buffer(std::vector<char> data) : data_(std::move(data)) {}

  // REQUIRES: the section lies within the buffer.
  Result<Section> GetSectionAt(int64_t offset, std::size_t length) override;
  // Copies bytes at offset; refused whole when they would not fit.
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override;
  // One write of all the data.
  Result<std::size_t> WriteTo(Writer& w) const { return w.Write(data_.data(), data_.size()); }
  std::size_t Length() const { return data_.size(); }
  std::vector<char>& GetData() { return data_; }
  void Close() {}

 private:
  std::vector<char> data_;
};

// Sections read from a positional reader into new arrays; a read error is
// passed through CheckReadPermissionError.
class ReaderAtToGetterSectionAtAdapter final : public GetterSectionAt {
 public:
  explicit ReaderAtToGetterSectionAtAdapter(ReaderAt& inner) : inner_(inner) {}
  Result<Section> GetSectionAt(int64_t offset, std::size_t length) override;

 private:
  ReaderAt& inner_;
};

// A FileIOSession seen as a positional reader or writer.
class SessionReaderAt final : public ReaderAt {
 public:
  explicit SessionReaderAt(FileIOSession& s) : s_(s) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) override {
    return s_.ReadAt(buf, len, offset);
  }

 private:
  FileIOSession& s_;
};
class SessionWriterAt final : public WriterAt {
 public:
  explicit SessionWriterAt(FileIOSession& s) : s_(s) {}
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override {
    return s_.WriteAt(buf, len, offset);
  }

 private:
  FileIOSession& s_;
};

// A source and a destination session copied at equal offsets.
class CopyFileSession {
 public:
  CopyFileSession(FileIOSessionPtr src, FileIOSessionPtr dst)
      : srcSession(std::move(src)), dstSession(std::move(dst)) {}

  // CopyFileChunk from the source (read through the adapter) to the
  // destination at offset. Without holes the source's CopyRangeTo copies
  // first, the rest goes through buffers; a source that ends early then
  // fails the same way, though the bytes before its end are written.
  Error CopyFileData(int64_t offset, std::size_t length, bool holes_allowed);
  // Whether the kernel has copied a whole range of this pair (CopyRangeTo).
  bool KernelCopies() const { return kernel_copies_.load(std::memory_order_relaxed); }
  // Closes the source, then the destination, both always; the source's
  // error if any, else the destination's.
  Error Close();

  FileIOSessionPtr srcSession;
  FileIOSessionPtr dstSession;

 private:
  std::atomic<bool> kernel_copies_{false};
};

}  // namespace xoq

#endif  // XOQCORE_FS_CHUNK_COPY_H_
