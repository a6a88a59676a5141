/*
 * Splits the bytes of a descriptor into paths by searching a fixed buffer for the terminator. Next
 * uses up the unread range from pos_ to len_ before it calls Fill, and appends as it goes, so one
 * path may span several reads.
 */
#include "cmd/xoqerase/stdin_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::xoqerase {

Result<bool> IsNamedPipe(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return Errorf("getting stdin stat: {}", ErrorText(NewPathError("fstat", "/dev/stdin", errno)));
  }
  return S_ISFIFO(st.st_mode);
}

Result<bool> PathReader::Fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    return Errorf("error reading from reader: {}", ErrorText(NewPathError("read", "/dev/stdin", errno)));
  }
}

Result<PathReader::Item> PathReader::Next(std::string* path) {
  path->clear();
  for (;;) {
    if (pos_ < len_) {
      const char* start = buf_ + pos_;
      const void* hit = std::memchr(start, terminator_, len_ - pos_);
      if (hit != nullptr) {
        const size_t n = static_cast<size_t>(static_cast<const char*>(hit) - start);
        path->append(start, n);
        // Steps over the terminator too: with "a\nb" buffered, n is 1 and pos_ becomes 2, the
        // index of 'b'.
        pos_ += n + 1;
        return Item::kPath;
      }
      path->append(start, len_ - pos_);
      pos_ = len_;
    }
    Result<bool> more = Fill();
    if (more.err) return more.err;
    // eof_ stays set, so the call after a tail starts with an empty path and gets kEnd.
    if (!more.value) return path->empty() ? Item::kEnd : Item::kTail;
  }
}

}  // namespace xoq::xoqerase
