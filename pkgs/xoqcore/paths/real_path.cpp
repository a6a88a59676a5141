/*
 * Resolves an operand to an absolute path and builds the mapping that turns processed paths back
 * into typed ones. GetRealPath makes the operand absolute and clean, then ResolveByMode either
 * follows every link or stops short of the last element. Cleaning drops a trailing "/", so
 * GetRealPath reads it from the raw operand and puts it back at the end. The print mapping works
 * on text alone and looks up no links.
 */
#include "pkgs/xoqcore/paths/real_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/paths/eval_symlinks.h"
#include "pkgs/xoqcore/paths/path_utils.h"

namespace xoq {

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Every link but the last element of an absolute, clean path.
Result<std::string> ResolveAllButLast(const std::string& path) {
  std::string dir = PathDir(path);
  // An element directly below the root has no directory part to resolve, so it comes back as it
  // is, even when it is a link itself.
  if (dir == "/") return CleanPath(path);
  Result<std::string> resolved = EvalSymlinks(dir);
  if (resolved.err) return resolved.err;
  std::string out = resolved.value;
  // A directory that resolves to "/" already ends in the separator; adding another would give
  // "//name".
  if (out != "/") out.push_back('/');
  out += PathBase(path);
  return out;
}

Result<std::string> ResolveByMode(const std::string& path, RealpathMode mode) {
  switch (mode) {
    case kRealpathAll:
    case kRealpathAllUnlessNotDir: {
      // kRealpathAllUnlessNotDir needs this to succeed too, so a dangling link is an error there
      // and does not fall back to its own name.
      Result<std::string> resolved = EvalSymlinks(path);
      if (resolved.err) return resolved.err;
      if (mode == kRealpathAll) return resolved;
      struct stat st;
      if (stat(resolved.value.c_str(), &st) != 0) return NewPathError("stat", resolved.value, errno);
      if (!S_ISDIR(st.st_mode)) return ResolveAllButLast(path);
      return resolved;
    }
    case kRealpathAllButLast:
    case kRealpathAllButLastAlways:
      return ResolveAllButLast(path);
    default:
      return Result<std::string>(path, Errorf("unsupported mode ({})", mode));
  }
}

}  // namespace

Result<std::string> GetRealPath(const std::string& operand, RealpathMode mode) {
  // Only spaces make an operand blank, and they are not stripped from one that has other
  // characters.
  std::size_t first = operand.find_first_not_of(' ');
  if (first == std::string::npos) return NewError("path cannot be empty");
  Result<std::string> abs = AbsPath(operand);
  if (abs.err) return abs.err;
  if (abs.value == "/") return std::string("/");
  const bool trailing_slash = EndsWith(operand, "/");
  if (mode != kRealpathAllButLastAlways &&
      (trailing_slash || (operand.size() > 1 && EndsWith(operand, "/.")))) {
    mode = kRealpathAll;
  }
  Result<std::string> resolved = ResolveByMode(abs.value, mode);
  if (resolved.err) return resolved;
  // Cleaning has removed all trailing slashes, so "dir//" gets a single one back. An operand
  // ending in "/." gets none.
  if (trailing_slash && resolved.value != "/") resolved.value.push_back('/');
  return resolved;
}

std::string PrintPathInfo::GetPathToPrint(const std::string& processed) const {
  std::string out = pathToPrefix;
  out.append(TrimPrefix(processed, pathToTrim));
  if (!addTrailingSlashAfter.empty() && out == addTrailingSlashAfter) out.push_back('/');
  return out;
}

Result<PrintPathInfo> NewPrintPathInfo(const std::string& user_path, const std::string& resolved_path,
                                       const std::string& mount_point) {
  Result<std::string> abs = AbsPath(resolved_path);
  if (abs.err) return abs.err;
  PrintPathInfo info;
  const bool trailing_slash = !user_path.empty() && user_path.back() == '/';
  info.pathToPrefix = trailing_slash ? user_path.substr(0, user_path.size() - 1) : user_path;
  // The operand "/": dropping its "/" would print every path below the root
  // without its leading "/" ("/etc" as "etc"); the root keeps it.
  if (info.pathToPrefix.empty() && trailing_slash) info.pathToPrefix = "/";
  // With mount point "/mnt/nfs", "/mnt/nfs/x" leaves "/x", which matches processed paths that
  // start at the export.
  info.pathToTrim = std::string(TrimPrefix(abs.value, mount_point));
  // For the operand "/" this stays empty, which keeps GetPathToPrint from turning "/" into "//".
  if (trailing_slash) info.addTrailingSlashAfter = user_path.substr(0, user_path.size() - 1);
  return info;
}

Result<PrintPathInfo> GetPrintPathInfo(const std::string& user_path, const std::string& resolved_path,
                                       const NfsPathInfoPtr& info) {
  return NewPrintPathInfo(user_path, resolved_path, info ? info->GetPathToFs() : std::string());
}

}  // namespace xoq
