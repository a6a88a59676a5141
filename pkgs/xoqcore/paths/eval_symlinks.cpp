#include "pkgs/xoqcore/paths/eval_symlinks.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/paths/path_utils.h"

namespace xoq {

namespace {

constexpr int kMaxLinks = 255;

Result<std::string> WalkSymlinks(std::string path) {
  // A NUL would cut the path short at the system call: refuse it as an
  // invalid argument.
  if (path.find('\0') != std::string::npos) return Error(kErrClosedFile);
  size_t vol_len = (!path.empty() && path[0] == '/') ? 1 : 0;
  std::string dest = path.substr(0, vol_len);
  int links = 0;
  size_t end = vol_len;
  for (size_t start = vol_len; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    if (end == start) break;
    std::string_view comp(path.data() + start, end - start);
    if (comp == ".") continue;
    if (comp == "..") {
      // Back up over the last element already resolved; a ".." with nothing
      // to back over is kept, and the final clean settles it.
      size_t r = dest.rfind('/');
      if (r == std::string::npos || r < vol_len || std::string_view(dest).substr(r + 1) == "..") {
        if (dest.size() > vol_len) dest.push_back('/');
        dest.append("..");
      } else {
        dest.resize(r);
      }
      continue;
    }
    if (dest.size() > vol_len && dest.back() != '/') dest.push_back('/');
    dest.append(comp);
    struct stat st;
    if (lstat(dest.c_str(), &st) != 0) return NewPathError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode) && end < path.size()) return NewPathError("lstat", dest, ENOTDIR);
      continue;
    }
    if (++links > kMaxLinks) return NewError("EvalSymlinks: too many links");
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      ssize_t n = readlink(dest.c_str(), link.data(), link.size());
      if (n < 0) return NewPathError("readlink", dest, errno);
      if (static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    const bool absolute = !link.empty() && link[0] == '/';
    // Appending in place (not "link + rest") also keeps GCC 12's -Wrestrict
    // false positive out of optimised builds.
    link.append(path, end, std::string::npos);
    path.swap(link);
    if (absolute) {
      dest.assign(1, '/');
      vol_len = 1;
      end = 1;
    } else {
      size_t r = dest.rfind('/');
      if (r == std::string::npos || r < vol_len) {
        dest.resize(vol_len);
      } else {
        dest.resize(r);
      }
      end = 0;
    }
  }
  return CleanPath(dest);
}

// Whether the kernel reaches the absolute, clean path without meeting a
// symbolic link: then it is its own resolution, found in two calls instead
// of one lstat per component (each piped path of the remover pays this).
// Any failure, a link included, leaves the answer to the component walk,
// which also gives the error its usual text.
bool ResolvesWithoutLinks(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos || CleanPath(path) != path) {
    return false;
  }
  struct open_how how;
  std::memset(&how, 0, sizeof(how));
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how)));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

Result<std::string> EvalSymlinks(const std::string& path) {
  if (ResolvesWithoutLinks(path)) return path;
  Result<std::string> r = WalkSymlinks(path);
  if (r.err) return Result<std::string>(std::string(), DecodeError(r.err));
  return r;
}

}  // namespace xoq
