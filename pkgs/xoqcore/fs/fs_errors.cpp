#include "pkgs/xoqcore/fs/fs_errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

namespace {

// Bare errno values to compare chains against (ErrnoErrors compare by number).
const Error& Errno(int e) {
  static const Error kRofs = NewErrnoError(EROFS);
  static const Error kIsdir = NewErrnoError(EISDIR);
  static const Error kNospc = NewErrnoError(ENOSPC);
  static const Error kFbig = NewErrnoError(EFBIG);
  static const Error kAcces = NewErrnoError(EACCES);
  static const Error kPerm = NewErrnoError(EPERM);
  switch (e) {
    case EROFS:
      return kRofs;
    case EISDIR:
      return kIsdir;
    case ENOSPC:
      return kNospc;
    case EFBIG:
      return kFbig;
    case EACCES:
      return kAcces;
    default:
      return kPerm;
  }
}

}  // namespace

Error DecodeError(const Error& err) {
  if (!err) return nullptr;
  // The first three conditions look one record deep only (the errno itself or
  // an OsError around it); a formatted wrapper hides them.
  const int shallow = ShallowErrno(err);
  if (shallow == ENOENT || err == kErrPlatformNotExist) return kErrNotFound;
  if (shallow == EEXIST || shallow == ENOTEMPTY) return kErrFileExists;
  if (shallow == EACCES || shallow == EPERM) return kErrPermissionDenied;
  if (Is(err, kErrClosedFile)) return kErrInvalidArgument;
  if (Is(err, Errno(EROFS))) return kErrReadOnly;
  if (Is(err, Errno(EISDIR))) return kErrIsDirectory;
  if (Is(err, Errno(ENOSPC))) return kErrNoSpace;
  if (Is(err, Errno(EFBIG))) return kErrFileTooLarge;
  debuglog::Logf("Obfuscating original error: {}, with generic FS error: {}\n", err->Message(),
                 kErrFileSystem->Message());
  return kErrFileSystem;
}

bool IsBlocking(const Error& err) {
  return Is(err, kErrRPCRequestFail) || Is(err, kErrFileSystem) || Is(err, kErrNoSpace);
}

namespace {

constexpr int kMaxLinks = 255;

// Lexically cleans a path: one "/" between elements, no "." elements, ".."
// removing the element before it, no trailing "/" (but for "/"), "." for
// an empty result.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdot_floor = 0;  // leading ".." elements of a relative path stay
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdot_floor) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        dotdot_floor = parts.size();
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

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

}  // namespace

Result<std::string> EvalSymlinks(const std::string& path) {
  Result<std::string> r = WalkSymlinks(path);
  if (r.err) return Result<std::string>(std::string(), DecodeError(r.err));
  return r;
}

Error CheckReadPermissionError(const Error& err) {
  if (!err) return nullptr;
  if (Is(err, Errno(EACCES)) || Is(err, Errno(EPERM))) return kErrCannotOpenPermissionDenied;
  std::string text = err->Message();
  static constexpr std::string_view kTail = "ermission denied";
  if (text.size() >= 16 && std::string_view(text).substr(text.size() - kTail.size()) == kTail) {
    return kErrCannotOpenPermissionDenied;
  }
  return err;
}

Error NewReturnValueError(int32_t code, Error inner) {
  return std::make_shared<returnValueErrorImpl>(code, std::move(inner));
}

}  // namespace xoq
