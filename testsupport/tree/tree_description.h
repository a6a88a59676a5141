// The one-line tree descriptions tests write (test code only). The same text
// builds a tree in memory (MemFs::Add) and on disk (BuildTree), so a case can
// be checked against the fake and the real thing without being written twice.
//
// A description is a list of items separated by blanks (spaces, tabs,
// newlines). Parent folders are made as needed. One item is a PATH, then a
// BODY that says what the entry is, then optionally ATTRIBUTES in brackets.
// PATH is relative to the tree's root (a leading "/" is ignored; "/" or "./"
// alone is the root, which takes attributes). The BODY:
//   a/b/          a directory (the trailing slash)
//   a/f           an empty regular file
//   a/f=text      a regular file holding text
//   a/l->target   a symbolic link (the target need not exist)
//   a/h=>a/f      a hard link to the entry at a/f (made earlier)
//   a/p|          a named pipe
// Single quotes make anything literal, blanks and operators included:
// 'sp ace'='hello world', 'x=y'; a name or text holding a blank, "=", "->",
// "[" or "]", or ending in "/" or "|", is quoted. Any byte outside the quotes is taken as it
// is, so a name may hold bytes that are not UTF-8. A quote itself cannot be
// written.
//
// ATTRIBUTES are separated by commas or blanks inside the brackets:
//   0640, 4755, 1777   permission bits, set-id and sticky bits included
//                      (octal, starting with 0 to 7, at most four digits)
//   65534:65534        numeric owner and group
//   age=90s, age=2h,   modification and access time that long ago (units
//   age=3d, age=2y     s, m, h, d, y = 365 days; seconds without a unit)
//   size=1536          a regular file of that many bytes (all 'x'), when it
//                      has no text
//   socket             a socket instead of a file
//   char=1:3           a character device with that major and minor number
//   block=7:0          a block device
// For example: "d/[0700,65534:65534] d/old=x[age=2y] s[socket] 'sp ace'".
#ifndef TESTSUPPORT_TREE_TREE_DESCRIPTION_H_
#define TESTSUPPORT_TREE_TREE_DESCRIPTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::testsupport {

// One entry of a description.
struct TreeItem {
  std::string path;  // relative, without leading or trailing slashes
  XOQType type = XOQType::kRegular;
  // A file's data, a symbolic link's target, or for a hard link the path of
  // the entry it links to (then type is that entry's, kRegular when unknown).
  std::string data;
  bool hard_link = false;
  std::optional<uint32_t> mode;  // Unix permission, set-id and sticky bits
  std::optional<uint32_t> uid, gid;
  std::optional<int64_t> age_seconds;
  uint32_t major = 0, minor = 0;  // devices only
};

// The items of description in their order, or the first error in it (with
// the item that caused it).
Result<std::vector<TreeItem>> ParseTreeDescription(const std::string& description);

// The default permission bits of an entry of type t: 0755 for directories,
// 0777 for symbolic links, 0644 for everything else.
uint32_t DefaultPerm(XOQType t);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_TREE_TREE_DESCRIPTION_H_
