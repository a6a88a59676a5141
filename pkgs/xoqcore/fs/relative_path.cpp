/*
 * Checks and splits slash-separated relative paths with two scans of the same shape; the splitter
 * checks nothing itself, so the check has to come first.
 */
#include "pkgs/xoqcore/fs/relative_path.h"

namespace xoq {

bool IsCleanRelativePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // For "a//b" the second pass starts at 2 and finds the slash at 2, so part is empty and the
    // path is refused.
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string_view> SplitCleanRelativePath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace xoq
