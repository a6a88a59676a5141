// Opening paths inside a tree without following a symbolic link below the
// tree's root.
//
// The programs run as root over trees that other users may own in part;
// an entry swapped for a symbolic link while a walk runs must not redirect
// a removal, an ownership change or a creation outside the tree. The root
// itself is the operand's real path and is resolved as the kernel resolves
// it; every component below it is refused (ELOOP) when it is a link.
#ifndef XOQCORE_LOCAL_BENEATH_H_
#define XOQCORE_LOCAL_BENEATH_H_

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

namespace xoq::local {

// The root of a tree of entries.
struct TreeRoot {
  explicit TreeRoot(std::string p) : path(std::move(p)) {}
  std::string path;
  // Whether path holds no symbolic link at all (0 not known yet, 1 yes,
  // 2 no); found out on first use.
  mutable std::atomic<int> canonical{0};
};

// Whether path lies below root.path (root.path itself does not): only such
// a path has components that OpenBeneath refuses to follow.
bool IsBelowRoot(const TreeRoot& root, std::string_view path);

// Opens path, which is root.path, a path below it, or a path above it,
// with flags (O_CLOEXEC is added). Components below root.path are never
// followed when they are symbolic links, the last one included (add
// nothing: the last component is refused too). Returns the descriptor, or
// -1 with errno set. The caller holds a system-call token.
int OpenBeneath(const TreeRoot& root, std::string_view path, int flags, mode_t mode);

// Test seam: use the component-by-component walk instead of openat2.
void SetComponentWalkForTest(bool on);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_BENEATH_H_
