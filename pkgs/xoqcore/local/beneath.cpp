/*
 * Opens a path below a tree's root so that symbolic links in the part below the root are not
 * followed. For such a path OpenBeneath picks one of three routes: a single openat2 over the whole
 * path when the root is known to hold no links, openat2 from a descriptor of the root when it may
 * hold some, and a walk by component when the kernel lacks openat2. Failures are reported through
 * errno, so the closing of descriptors on the way must not disturb it.
 */
#include "pkgs/xoqcore/local/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pkgs/xoqcore/local/path_buf.h"

namespace xoq::local {

namespace {

std::atomic<bool> g_component_walk{false};

int Openat2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) {
  struct open_how how;
  std::memset(&how, 0, sizeof(how));
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof(how)));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenPlain(int dirfd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Walks rel one component at a time from dirfd, each opened without
// following a link. Used where openat2 is missing.
int WalkComponents(int dirfd, std::string_view rel, int flags, mode_t mode) {
  int cur = dirfd;
  bool owned = false;
  PathBuf comp;
  std::size_t i = 0;
  while (true) {
    while (i < rel.size() && rel[i] == '/') ++i;
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    comp.Truncate(0);
    comp.Append(rel.substr(i, j - i));
    std::size_t k = j;
    while (k < rel.size() && rel[k] == '/') ++k;
    // Trailing slashes count as the end: for "a//b/" the first pass opens "a" with k at 3, the
    // second opens "b" with k at 5, the length, and returns it.
    const bool last = k >= rel.size();
    int next;
    if (last) {
      next = OpenPlain(cur, comp.size() ? comp.c_str() : ".", flags | O_NOFOLLOW, mode);
    } else {
      next = OpenPlain(cur, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    int saved = errno;
    // dirfd stays the caller's to close; only descriptors opened here are closed, once the next
    // open has been tried.
    if (owned) ::close(cur);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    if (last) return next;
    cur = next;
    owned = true;
    i = k;
  }
}

// A failed realpath also counts as 2, which only costs the extra open of the root. Threads that
// meet 0 together each work the answer out, so no lock is needed.
bool IsCanonical(const TreeRoot& root) {
  int c = root.canonical.load(std::memory_order_relaxed);
  if (c == 0) {
    char* real = ::realpath(root.path.c_str(), nullptr);
    c = (real != nullptr && root.path == real) ? 1 : 2;
    std::free(real);
    root.canonical.store(c, std::memory_order_relaxed);
  }
  return c == 1;
}

}  // namespace

void SetComponentWalkForTest(bool on) { g_component_walk.store(on); }

// The slash test keeps "/a/bc" out of root "/a/b"; a root of "/" already ends in one.
bool IsBelowRoot(const TreeRoot& root, std::string_view path) {
  const std::string& rp = root.path;
  return path.size() > rp.size() && path.compare(0, rp.size(), rp) == 0 && (rp == "/" || path[rp.size()] == '/');
}

int OpenBeneath(const TreeRoot& root, std::string_view path, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  const std::string& rp = root.path;
  PathBuf full;
  full.Append(path);
  // The root itself, or anything that is not below it, is resolved as the
  // kernel resolves it.
  if (!IsBelowRoot(root, path)) return OpenPlain(AT_FDCWD, full.c_str(), flags, mode);

  std::string_view rel = path.substr(rp.size());
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  const bool walk = g_component_walk.load(std::memory_order_relaxed);

  if (!walk && IsCanonical(root)) {
    // No link anywhere in the root's path: one call resolves the whole path
    // with links refused.
    int fd = Openat2(AT_FDCWD, full.c_str(), flags, mode, RESOLVE_NO_SYMLINKS);
    // Only ENOSYS goes on to the other routes; a refused link is a final answer.
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  int rfd = OpenPlain(AT_FDCWD, rp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (rfd < 0) return -1;
  PathBuf relbuf;
  relbuf.Append(rel);
  int fd = -1;
  if (!walk) fd = Openat2(rfd, relbuf.c_str(), flags, mode, RESOLVE_NO_SYMLINKS);
  if (walk || (fd < 0 && errno == ENOSYS)) fd = WalkComponents(rfd, rel, flags, mode);
  int saved = errno;
  ::close(rfd);
  errno = saved;
  return fd;
}

}  // namespace xoq::local
