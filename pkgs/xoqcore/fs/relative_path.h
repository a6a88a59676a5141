// Clean relative paths: the form DirCompressor::InflateBelow takes, so that
// every backend splits it into components the same way and none of them
// can climb out of the base ("..") or hide a component ("a//b").
#ifndef XOQCORE_FS_RELATIVE_PATH_H_
#define XOQCORE_FS_RELATIVE_PATH_H_

#include <string_view>
#include <vector>

namespace xoq {

// True for "a", "a/b/c": at least one component, no leading or trailing
// "/", no empty, "." or ".." component, no NUL.
bool IsCleanRelativePath(std::string_view path);

// The components of a clean relative path, in order (views into path).
// REQUIRES: IsCleanRelativePath(path).
std::vector<std::string_view> SplitCleanRelativePath(std::string_view path);

}  // namespace xoq

#endif  // XOQCORE_FS_RELATIVE_PATH_H_
