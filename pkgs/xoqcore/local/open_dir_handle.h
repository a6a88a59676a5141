// The descriptor of a directory being read, shared between its iterator
// and the calls that work on its entries meanwhile.
#ifndef XOQCORE_LOCAL_OPEN_DIR_HANDLE_H_
#define XOQCORE_LOCAL_OPEN_DIR_HANDLE_H_

#include <unistd.h>

#include <memory>

#include "pkgs/xoqcore/local/process_state.h"

namespace xoq::local {

// While a directory is read, calls on its entries (attributes, removal,
// ownership, creation, opening a file) work relative to its descriptor:
// the kernel then resolves one name instead of the whole path, and the
// descriptor was opened without following links below the root. The
// descriptor and its open-file unit are given back when the last user lets
// go, which is the iterator's end or Close unless a call is still in
// flight.
struct OpenDirHandle {
  OpenDirHandle(int f, std::shared_ptr<OpenFileUnits> u) : fd(f), units(std::move(u)) {}
  ~OpenDirHandle() {
    ::close(fd);  // without a token: the directory's final close
    units->ReleaseDirectory();
  }
  OpenDirHandle(const OpenDirHandle&) = delete;
  OpenDirHandle& operator=(const OpenDirHandle&) = delete;

  const int fd;
  const std::shared_ptr<OpenFileUnits> units;
};

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_OPEN_DIR_HANDLE_H_
