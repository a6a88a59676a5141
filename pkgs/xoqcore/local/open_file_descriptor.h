// The descriptor of an open regular file, shared between its session and
// the attribute changes made on the entry meanwhile.
#ifndef XOQCORE_LOCAL_OPEN_FILE_DESCRIPTOR_H_
#define XOQCORE_LOCAL_OPEN_FILE_DESCRIPTOR_H_

#include <shared_mutex>

namespace xoq::local {

// While a file is open, ChangeAttr on its entry works on the descriptor
// (fstat, fchown, fchmod, futimens): no path is resolved, and the object
// changed is the one opened, even if its name was replaced since. The
// session owns the descriptor; its Close marks it gone (fd -1) under the
// lock held exclusively, after which calls go by the path again. A call
// holds the lock shared while it uses fd, so the number is never reused
// under it.
struct OpenFileDescriptor {
  OpenFileDescriptor(int f, bool w) : fd(f), writable(w) {}
  OpenFileDescriptor(const OpenFileDescriptor&) = delete;
  OpenFileDescriptor& operator=(const OpenFileDescriptor&) = delete;

  std::shared_mutex mu;
  int fd;               // under mu; -1 once closed
  const bool writable;  // opened for writing (ftruncate works)
};

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_OPEN_FILE_DESCRIPTOR_H_
