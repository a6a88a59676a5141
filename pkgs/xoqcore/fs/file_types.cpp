/*
 * Gives each entry kind its display text and picks out the special kinds, without keeping any
 * state.
 */
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq {

std::string String(XOQType t) {
  switch (t) {
    case XOQType::kRegular:
      return "regular file";
    case XOQType::kDirectory:
      return "directory";
    case XOQType::kBlock:
      return "block";
    case XOQType::kCharacter:
      return "character";
    case XOQType::kSymlink:
      return "symbolic link";
    case XOQType::kSocket:
      return "socket";
    case XOQType::kNamedPipe:
      return "named pipe";
  }
  // Reached only by a number outside the enum, such as 7 cast to XOQType.
  return "unknown file type";
}

bool IsSpecial(XOQType t) {
  return t == XOQType::kBlock || t == XOQType::kCharacter || t == XOQType::kSocket ||
         t == XOQType::kNamedPipe;
}

}  // namespace xoq
