/*
 * Implements open files in two layers that share one interface. The inner handle owns the
 * descriptor, makes the system calls and turns errno into errors that carry the path. The outer
 * one forwards each operation while holding a token, which bounds how many threads are in such
 * calls at once. Closing sets the descriptor to -1, and later operations on the inner handle test
 * for that before they reach the kernel. Neither layer takes a lock around its descriptor.
 */
#include "pkgs/xoqcore/local/syscalls/file_handle.h"

#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

namespace xoq::syscalls {

namespace {

class rawFileHandle final : public FileHandle {
 public:
  rawFileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Covers handles dropped without Close; an error from this close is not reported.
  ~rawFileHandle() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Error Close() override {
    if (fd_ < 0) return NewPathError("close", path_, EBADF);
    int fd = fd_;
    // Cleared before the call, so that neither the destructor nor a later operation can use the
    // number again, which the kernel may by then have given to another file.
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    if (::close(fd) != 0) return NewPathError("close", path_, errno);
    return nullptr;
  }

  Result<std::size_t> Read(char* buf, std::size_t len) override {
    if (fd_ < 0) return {0, kErrClosedFile};
    while (true) {
      // One successful read is enough, so the result may be shorter than len; the loop only
      // repeats calls that a signal interrupted.
      ssize_t n = ::read(fd_, buf, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {0, NewPathError("read", path_, errno)};
      }
      // A zero count means end of file only if bytes were asked for; with len 0 the result is 0
      // bytes and no error.
      if (n == 0 && len > 0) return {0, kErrEOF};
      return static_cast<std::size_t>(n);
    }
  }

  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t off) override {
    if (fd_ < 0) return {0, kErrClosedFile};
    std::size_t done = 0;
    while (done < len) {
      // Buffer and offset advance together: with len 10 and off 100, a first result of 4 leads to
      // a call for 6 bytes at offset 104. The file position is not moved.
      ssize_t n = ::pread(fd_, buf + done, len - done, off + static_cast<int64_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, NewPathError("read", path_, errno)};
      }
      if (n == 0) break;  // end of file
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<int64_t> Seek(int64_t off, int whence) override {
    if (fd_ < 0) return {0, kErrClosedFile};
    off_t r = ::lseek(fd_, off, whence);
    if (r < 0) return {0, NewPathError("seek", path_, errno)};
    return static_cast<int64_t>(r);
  }

  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    if (fd_ < 0) return {0, kErrClosedFile};
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd_, buf + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The count of bytes already written goes out with the error, since those bytes have
        // reached the file.
        return {done, NewPathError("write", path_, errno)};
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t off) override {
    if (fd_ < 0) return {0, kErrClosedFile};
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::pwrite(fd_, buf + done, len - done, off + static_cast<int64_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, NewPathError("write", path_, errno)};
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// Takes a token around each operation of the handle it wraps.
class fileHandleImpl final : public FileHandle {
 public:
  // The wrapped handle should take no token itself: an operation would then hold two, and with a
  // pool of one it would wait for itself for ever.
  explicit fileHandleImpl(std::unique_ptr<FileHandle> underlying) : underlying_(std::move(underlying)) {}

  Error Close() override {
    // The token is declared first and so outlives the forwarded call: its destructor runs after
    // the result has been made.
    Token t;
    return underlying_->Close();
  }
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    Token t;
    return underlying_->Read(buf, len);
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t off) override {
    Token t;
    return underlying_->ReadAt(buf, len, off);
  }
  Result<int64_t> Seek(int64_t off, int whence) override {
    Token t;
    return underlying_->Seek(off, whence);
  }
  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    Token t;
    return underlying_->Write(buf, len);
  }
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t off) override {
    Token t;
    return underlying_->WriteAt(buf, len, off);
  }
  // Only reads a stored number and never enters the kernel, so no token is needed.
  int Fd() const override { return underlying_->Fd(); }

 private:
  std::unique_ptr<FileHandle> underlying_;
};

}  // namespace

std::unique_ptr<FileHandle> NewRawFileHandle(int fd, std::string path) {
  return std::make_unique<rawFileHandle>(fd, std::move(path));
}

std::unique_ptr<FileHandle> NewTokenFileHandle(std::unique_ptr<FileHandle> underlying) {
  return std::make_unique<fileHandleImpl>(std::move(underlying));
}

}  // namespace xoq::syscalls
