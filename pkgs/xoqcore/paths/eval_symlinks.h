// Symbolic links resolved the way the kernel resolves a path, component by
// component; the first step of every operand's real path.
#ifndef XOQCORE_PATHS_EVAL_SYMLINKS_H_
#define XOQCORE_PATHS_EVAL_SYMLINKS_H_

#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// path with every symbolic link resolved as the kernel resolves it (each
// component in turn; relative targets against their directory, absolute
// ones from the root; at most 255 links). A failure comes back through
// DecodeError.
Result<std::string> EvalSymlinks(const std::string& path);

}  // namespace xoq

#endif  // XOQCORE_PATHS_EVAL_SYMLINKS_H_
