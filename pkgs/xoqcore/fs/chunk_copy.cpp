/*
 * Moves a chunk by fetching it as one section, checking its length, then either leaving a hole or
 * writing it out. CopyFileSession first tries the session's range copy when holes are not wanted,
 * and hands the remainder to the same chunk routine through adapters that live for one call.
 * Buffer can stand on either side of a copy, being both a source of sections and a positional
 * writer.
 */
#include "pkgs/xoqcore/fs/chunk_copy.h"

#include <algorithm>
#include <cstring>

#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq {

namespace {

constexpr int kMaxWrites = 3;

bool AllZero(std::string_view d) {
  // Word-wide test; the first non-zero word ends it.
  const char* p = d.data();
  std::size_t n = d.size();
  // 13 bytes take one word here and five single bytes below; memcpy is used because p may be
  // unaligned.
  while (n >= sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    if (w != 0) return false;
    p += sizeof(w);
    n -= sizeof(w);
  }
  while (n > 0) {
    if (*p != 0) return false;
    ++p;
    --n;
  }
  return true;
}

Error ShortSource(int64_t offset, std::size_t got, std::size_t length) {
  return Errorf("short read of source at offset {}: {} of {} bytes (the file shrank while it was copied)", offset,
                got, length);
}

}  // namespace

Error CopyFileChunk(GetterSectionAt& src, int64_t src_offset, WriterAt& dst, int64_t dst_offset,
                    std::size_t length, bool holes_allowed) {
  Result<Section> sec = src.GetSectionAt(src_offset, length);
  if (sec.err) return CheckReadPermissionError(sec.err);
  std::string_view data = sec.value.data;
  // Tested before the zero check, or a short section of zeros would pass for a hole and hide the
  // shrunken source.
  if (data.size() < length) return ShortSource(src_offset, data.size(), length);
  if (holes_allowed && AllZero(data)) return nullptr;
  for (int attempt = 0; attempt < kMaxWrites && !data.empty(); ++attempt) {
    Result<std::size_t> w = dst.WriteAt(data.data(), data.size(), dst_offset);
    if (w.err) return w.err;
    // remove_prefix is undefined beyond the view's size, so a larger count is cut down.
    std::size_t n = std::min(w.value, data.size());
    data.remove_prefix(n);
    dst_offset += static_cast<int64_t>(n);
  }
  if (!data.empty()) return NewError("reached the limit of retry count");
  return nullptr;
}

Result<Section> Buffer::GetSectionAt(int64_t offset, std::size_t length) {
  Section s;
  s.data = std::string_view(data_.data() + offset, length);
  return s;
}

Result<std::size_t> Buffer::WriteAt(const char* buf, std::size_t len, int64_t offset) {
  // The sign is tested first: offset -1 with len 1 would wrap to 0 and pass the size test.
  if (offset < 0 || static_cast<uint64_t>(offset) + len > data_.size()) {
    return {0, Errorf("Error at buffer.WriteAt: cannot copy bytes with len {}, offset {} into data len {}", len,
                      offset, data_.size())};
  }
  if (len > 0) std::memcpy(data_.data() + offset, buf, len);
  return len;
}

Result<Section> ReaderAtToGetterSectionAtAdapter::GetSectionAt(int64_t offset, std::size_t length) {
  Section s;
  s.owned = std::shared_ptr<char[]>(new char[length > 0 ? length : 1]);
  Result<std::size_t> r = inner_.ReadAt(s.owned.get(), length, offset);
  // The view covers only the bytes read, which is how a short read shows itself to CopyFileChunk.
  s.data = std::string_view(s.owned.get(), r.value);
  return {std::move(s), CheckReadPermissionError(r.err)};
}

Error CopyFileSession::CopyFileData(int64_t offset, std::size_t length, bool holes_allowed) {
  // Where the kernel copies between the two files, the data is not copied
  // into a buffer and out again: a large local file then costs about half
  // the CPU. Holes need the bytes looked at, so they go through buffers.
  if (!holes_allowed && length > 0) {
    FileIOSession::RangeCopy rc = srcSession->CopyRangeTo(*dstSession, offset, length);
    if (rc.err) return rc.err;
    if (rc.copied == length) {
      kernel_copies_.store(true, std::memory_order_relaxed);
      return nullptr;
    }
    if (rc.end_of_file) return ShortSource(offset, rc.copied, length);
    // With 60 of 100 bytes copied at offset 0, buffers move the other 40 from offset 60.
    offset += static_cast<int64_t>(rc.copied);
    length -= rc.copied;
  }
  SessionReaderAt reader(*srcSession);
  ReaderAtToGetterSectionAtAdapter src(reader);
  SessionWriterAt dst(*dstSession);
  return CopyFileChunk(src, offset, dst, offset, length, holes_allowed);
}

Error CopyFileSession::Close() {
  // Both sessions are closed before either result is tested, so a failing source cannot leave the
  // destination open.
  Error src_err = srcSession->Close();
  Error dst_err = dstSession->Close();
  return src_err ? src_err : dst_err;
}

}  // namespace xoq
