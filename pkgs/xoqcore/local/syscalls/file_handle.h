// An open operating-system file.
#ifndef XOQCORE_LOCAL_SYSCALLS_FILE_HANDLE_H_
#define XOQCORE_LOCAL_SYSCALLS_FILE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::syscalls {

// Read and Write work at the file position, ReadAt and WriteAt at an offset
// and keep at it until the whole buffer is done, the end of the file is
// met (ReadAt: fewer bytes, no error) or the call fails. Read at the end of
// the file gives 0 bytes and kErrEOF. Close is idempotent.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual Error Close() = 0;
  virtual Result<std::size_t> Read(char* buf, std::size_t len) = 0;
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t off) = 0;
  // whence: SEEK_SET, SEEK_CUR or SEEK_END.
  virtual Result<int64_t> Seek(int64_t off, int whence) = 0;
  virtual Result<std::size_t> Write(const char* buf, std::size_t len) = 0;
  virtual Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t off) = 0;
  // The descriptor (-1 once closed).
  virtual int Fd() const = 0;
};

// A handle over a descriptor that it owns; calls hold no token. path names
// the file in error texts.
std::unique_ptr<FileHandle> NewRawFileHandle(int fd, std::string path);

// Wraps a handle so that each of its six operations holds a token.
std::unique_ptr<FileHandle> NewTokenFileHandle(std::unique_ptr<FileHandle> underlying);

}  // namespace xoq::syscalls

#endif  // XOQCORE_LOCAL_SYSCALLS_FILE_HANDLE_H_
