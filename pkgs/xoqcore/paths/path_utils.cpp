/*
 * Cleans, joins and splits paths as text, asking the system only for the working directory in
 * AbsPath. CleanPath does the central work: it returns an already clean path at once and otherwise
 * splits it into elements and joins what is left. AbsPath and PathDir pass what they build through
 * it, while PathBase and the trimming helpers only cut the text they are given.
 */
#include "pkgs/xoqcore/paths/path_utils.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

namespace {

// Whether path is its own clean form: no empty, "." or ".." element and no
// trailing "/" (but for "/" itself). Most paths already are, and cleaning
// them costs a list of elements and a new string each time.
bool IsClean(std::string_view path) {
  // The clean form of an empty path is ".", so it does not count as clean.
  if (path.empty()) return false;
  if (path == "/") return true;
  std::size_t start = path[0] == '/' ? 1 : 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view elem = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A doubled or trailing "/" shows up as an empty element, so "a//b" and "/a/" both fail here.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (IsClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t leading_dotdots = 0;  // ".." kept at the front of a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Only a named element may be removed. For "a/../.." the first ".." pops "a" and the second
      // is kept, giving ".."; for "/.." nothing is kept, because the root has no parent.
      if (parts.size() > leading_dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++leading_dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) break;
    // ERANGE means the buffer was too small, so the loop doubles it and retries; other errors end
    // the call.
    if (errno != ERANGE) return NewSyscallError("getwd", errno);
    buf.resize(buf.size() * 2);
  }
  std::string joined(buf.data());
  joined.push_back('/');
  joined.append(path);
  return CleanPath(joined);
}

std::string PathDir(std::string_view path) {
  std::size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  // Cutting at index 0 would leave an empty string, which cleans to "." instead of the root.
  if (pos == 0) return "/";
  // Without its trailing "/" the directory is usually clean already.
  return CleanPath(path.substr(0, pos));
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t pos = path.rfind('/');
  if (pos != std::string_view::npos) path.remove_prefix(pos + 1);
  return std::string(path);
}

std::string_view TrimTrailingSlashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view TrimPrefix(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
  return path;
}

}  // namespace xoq
