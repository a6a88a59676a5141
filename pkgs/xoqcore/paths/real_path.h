// Turning a command-line operand into the absolute real path the programs
// work with, and back into the form the user typed for printing.
#ifndef XOQCORE_PATHS_REAL_PATH_H_
#define XOQCORE_PATHS_REAL_PATH_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/mounts/mount_info.h"

namespace xoq {

// How GetRealPath resolves symbolic links.
using RealpathMode = int32_t;
// Every link, the last element included.
inline constexpr RealpathMode kRealpathAll = 0;
// Every link but the last element.
inline constexpr RealpathMode kRealpathAllButLast = 1;
// Every link; when the result is not a directory, every link but the last.
inline constexpr RealpathMode kRealpathAllUnlessNotDir = 2;
// Every link but the last element, even for an operand ending in "/" or "/.".
inline constexpr RealpathMode kRealpathAllButLastAlways = 3;

// The operand's absolute real path, symbolic links resolved by mode. In
// every mode but kRealpathAllButLastAlways an operand ending in "/" (or
// longer than one character and ending in "/.") resolves as in
// kRealpathAll. A trailing "/" of the operand is
// kept on the result. Errors: "path cannot be empty" (blank operand); a
// resolution failure (the shared values of DecodeError, e.g. "No such file
// or directory"); "unsupported mode ({})" (the cleaned path is returned
// beside it). Keeps no state; safe from any task.
Result<std::string> GetRealPath(const std::string& operand, RealpathMode mode);

// Maps a processed path (resolved, possibly inside an NFS export) back to
// the form the user typed. Every path a program prints passes through it.
struct PrintPathInfo {
  std::string pathToPrefix;           // put in front
  std::string pathToTrim;             // removed from the front
  std::string addTrailingSlashAfter;  // a result equal to it gets a "/"

  // Removes pathToTrim from the front (when the path begins with it), puts
  // pathToPrefix in front, and appends "/" when the result equals a
  // non-empty addTrailingSlashAfter. The user typed dir/ for /home/u/dir:
  // /home/u/dir prints as dir/, /home/u/dir/a as dir/a.
  std::string GetPathToPrint(const std::string& processed) const;
};

// The mapping for the user's path, its resolved path and a mount point
// ("" for a local path): prefix = user path less one trailing "/"; trim =
// the resolved path made absolute and cleaned, less the mount point at its
// front; mark = the user path less its "/" when it ends in "/", else "".
// Fails when the working directory cannot be read.
Result<PrintPathInfo> NewPrintPathInfo(const std::string& user_path, const std::string& resolved_path,
                                       const std::string& mount_point);

// NewPrintPathInfo with the mount point of info ("" for none).
Result<PrintPathInfo> GetPrintPathInfo(const std::string& user_path, const std::string& resolved_path,
                                       const NfsPathInfoPtr& info);

}  // namespace xoq

#endif  // XOQCORE_PATHS_REAL_PATH_H_
