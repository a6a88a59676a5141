// Paths piped on standard input: one per line, or NUL-terminated.
//
// A path is every byte up to its terminator, taken as it is (no trimming;
// an empty line is an empty path). Bytes after the last terminator are not
// a path: input cut short (a producer that died, a full disk) would
// otherwise remove a path that was never meant, such as the parent of the
// one being written. They are handed out apart, so the caller can say so.
#ifndef CMD_XOQERASE_STDIN_PATHS_H_
#define CMD_XOQERASE_STDIN_PATHS_H_

#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqerase {

// Whether fd is a named pipe (the only kind of standard input the remover
// reads). A failed fstat is returned as "getting stdin stat: %v".
Result<bool> IsNamedPipe(int fd);

class PathReader {
 public:
  // What Next found.
  enum class Item {
    kPath,  // a terminated path
    kTail,  // bytes after the last terminator, at the end of input
    kEnd,   // the end of input, nothing left
  };

  // Reads fd through a buffer of kBufferSize bytes; paths end at terminator.
  PathReader(int fd, char terminator) : fd_(fd), terminator_(terminator) {}
  PathReader(const PathReader&) = delete;
  PathReader& operator=(const PathReader&) = delete;

  // The next path (kPath) or unterminated tail (kTail) in *path. A read
  // failure is returned as "error reading from reader: %v".
  Result<Item> Next(std::string* path);

  static constexpr size_t kBufferSize = 4096;

 private:
  // Refills the buffer; false at the end of input.
  Result<bool> Fill();

  int fd_;
  char terminator_;
  char buf_[kBufferSize];
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

}  // namespace xoq::xoqerase

#endif  // CMD_XOQERASE_STDIN_PATHS_H_
