// Where a member lands below the destination, as text.
//
// Two member names that name one destination path ("d/", "d", "./d",
// "/d", "d//") must share one record and one tree element: otherwise two
// tasks could create, replace and give attributes to the same object at
// once. Every name is therefore reduced to its destination path before it
// keys anything.
#ifndef XOQARC_EXTRACT_EXTRACT_NAMES_H_
#define XOQARC_EXTRACT_EXTRACT_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace xoq::xoqarc {

// A member name split for extraction: the unsafe prefix removed (see
// operations/unsafe_prefix.h) and the destination path of the rest.
struct MemberPath {
  // The removed prefix ("" when none).
  std::string prefix;
  // The rest as the unsafe-prefix rule leaves it, without "." parts, empty parts and trailing "/": "" is the
  // destination itself.
  std::string dest;
  // Whether the name must be refused: the removed prefix holds "..", or
  // ".." is still a part of the rest.
  bool dotdot = false;
};

MemberPath SplitMemberPath(std::string_view name);

// name without "." parts, empty parts and a trailing "/".
std::string DestinationPath(std::string_view name);

// Whether a part of the path (split at "/") is "..".
bool HasDotDotPart(std::string_view path);

// The parts of a destination path ("" has none).
std::vector<std::string> PathParts(std::string_view dest);

// The directory part of a destination path ("" when it has one part).
std::string_view DirPart(std::string_view dest);
// The last part of a destination path.
std::string_view BasePart(std::string_view dest);

// Whether a symbolic link to target could point outside the destination:
// it begins with "/" or "../", ends with "/..", contains "/../", or is "..".
bool IsUnsafeLinkTarget(std::string_view target);

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_EXTRACT_NAMES_H_
