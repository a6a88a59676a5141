// The parallel gzip engine on a file, for bench/gzip_bench.sh:
//   gzip_bench compress IN OUT THREADS   (zlib's default level)
//   gzip_bench decompress IN OUT
// Reads IN and writes OUT with plain large reads and writes, as the peers
// (gzip, pigz) do, so the comparison is of the engines alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pkgs/xoqarc/gzip_reader.h"
#include "pkgs/xoqarc/gzip_writer.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace {

using namespace xoq;
using namespace xoq::xoqarc;

// Hands the writer's output to a descriptor it doesn't own: main opens it and closes it once the
// engine is done.
class FdSink final : public Writer {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    // A short write comes back as its count, not as an error, so the caller has to look at the
    // number.
    ssize_t n = ::write(fd_, buf, len);
    if (n < 0) return {0, NewErrnoError(errno)};
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

class FdSource final : public ReadCloser {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    ssize_t n = ::read(fd_, buf, len);
    if (n < 0) return {0, NewErrnoError(errno)};
    // A read of 0 bytes is the end of the file; it becomes kErrEOF, so that the reader can tell it
    // from a failure, which carries errno.
    if (n == 0) return {0, kErrEOF};
    return static_cast<std::size_t>(n);
  }
  Error Close() override { return ::close(fd_) == 0 ? nullptr : NewErrnoError(errno); }

 private:
  int fd_;
};

// Returns the exit status, so that main can report and leave in one statement.
int Fail(const std::string& what) {
  std::fprintf(stderr, "gzip_bench: %s\n", what.c_str());
  return 1;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // One write may take less than asked, so the loop moves on by what was taken: of 1048576
    // bytes, 4096 taken leaves 1044480. A result of 0 counts as failure, or the loop could spin
    // forever.
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage: gzip_bench compress IN OUT THREADS | decompress IN OUT");
  std::string mode = argv[1];
  int in = ::open(argv[2], O_RDONLY);
  // OUT is emptied here, before IN is read, so the two must be different files.
  int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return Fail("cannot open the files");
  if (mode == "compress") {
    GzipWriterOptions o;
    o.threads = argc > 4 ? std::atoi(argv[4]) : 0;
    GzipWriter w(std::make_shared<FdSink>(out), o);
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) return Fail("read failed");
      if (n == 0) break;
      if (Error err = w.Write(buf.data(), static_cast<std::size_t>(n)).err) return Fail(ErrorText(err));
    }
    // Close finishes the stream, and its error counts as much as one from Write. It has to come
    // before the descriptor is closed below.
    if (Error err = w.Close()) return Fail(ErrorText(err));
  } else if (mode == "decompress") {
    auto r = NewGzipReader(std::make_shared<FdSource>(in));
    if (r.err) return Fail(ErrorText(r.err));
    std::vector<char> buf(1 << 20);
    for (;;) {
      Result<std::size_t> got = r.value->Read(buf.data(), buf.size());
      // Bytes are written before the error is looked at, since a read may bring its last bytes
      // together with kErrEOF. Testing for the end first would drop them.
      if (got.value > 0 && !WriteAll(out, buf.data(), got.value)) return Fail("write failed");
      if (got.err == kErrEOF) break;
      if (got.err) return Fail(ErrorText(got.err));
    }
    r.value->Close();
  } else {
    return Fail("unknown mode " + mode);
  }
  // Some file systems report a failed write no earlier than close, so its result decides the exit
  // status.
  return ::close(out) == 0 ? 0 : Fail("close failed");
}
