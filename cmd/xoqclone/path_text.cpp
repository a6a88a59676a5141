#include "cmd/xoqclone/path_text.h"

#include "pkgs/xoqcore/paths/path_utils.h"

namespace xoq::xoqclone {

std::string TextBeforeLastSlash(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string TextAfterLastSlash(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string OperandBaseName(std::string_view operand) {
  if (operand.empty()) return ".";
  std::string_view trimmed = TrimTrailingSlashes(operand);
  if (trimmed.empty()) return "/";
  return TextAfterLastSlash(trimmed);
}

bool EndsInSlashDot(std::string_view operand) {
  return operand.size() > 1 && operand.substr(operand.size() - 2) == "/.";
}

namespace {

// The root of an NFS client's export cleans to "."; as a folder that holds
// paths it is the "/" its inside paths begin with.
std::string AsFolder(std::string_view path) {
  std::string clean = CleanPath(path);
  return clean == "." ? "/" : clean;
}

}  // namespace

bool HoldsPath(std::string_view source, std::string_view destination) {
  const std::string src = AsFolder(source);
  const std::string dst = AsFolder(destination);
  // Grow the destination's prefix one element at a time, each followed by
  // "/" ("/a/b": "/", "/a/", "/a/b/"), and compare each, cleaned, with the
  // source.
  std::string prefix;
  size_t start = 0;
  for (;;) {
    const size_t slash = dst.find('/', start);
    const std::string_view part =
        std::string_view(dst).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    prefix.append(part);
    prefix.push_back('/');
    if (AsFolder(prefix) == src) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

bool SameFileSystem(const MountInfoPtr& a, const MountInfoPtr& b) {
  if (!a || !b) return !a && !b;
  return a->NfsServerAddr == b->NfsServerAddr && a->NfsServerExport == b->NfsServerExport &&
         a->NfsVersion == b->NfsVersion;
}

}  // namespace xoq::xoqclone
