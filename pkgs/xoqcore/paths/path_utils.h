// Lexical path helpers shared by the command frame and the programs.
#ifndef XOQCORE_PATHS_PATH_UTILS_H_
#define XOQCORE_PATHS_PATH_UTILS_H_

#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// Lexical cleaning: repeated "/" become one, "." elements go, ".." removes
// the element before it (and stays at the front of a relative path; goes at
// the root), a trailing "/" goes (but for "/"), an empty result becomes ".".
std::string CleanPath(std::string_view path);

// path made absolute against the working directory, then cleaned. Fails
// only when the working directory cannot be read.
Result<std::string> AbsPath(std::string_view path);

// The path less its last element, cleaned ("/a/b" -> "/a", "/a" -> "/",
// "a" -> ".", "/a/b/" -> "/a/b").
std::string PathDir(std::string_view path);

// The last element of a cleaned path ("/a/b" -> "b", "/" -> "/", "" -> ".").
std::string PathBase(std::string_view path);

// path less every trailing "/" ("/" itself becomes "").
std::string_view TrimTrailingSlashes(std::string_view path);

// path less prefix when it begins with it, else path.
std::string_view TrimPrefix(std::string_view path, std::string_view prefix);

}  // namespace xoq

#endif  // XOQCORE_PATHS_PATH_UTILS_H_
