// One tree with every kind of entry (test and bench code only), for cases
// that should hold whatever a tree holds: a listing equal to an oracle's, a
// copy equal to its source, a listing over NFS equal to the local one.
//
// At its root: regular files of several sizes and modes whose names sort
// differently by bytes and by a locale ("B", "a", "a10", "a9", "Zed",
// "_under", "~tilde"); a hidden file and a hidden folder; a name with a
// blank, a non-UTF-8 name, a UTF-8 name and a 255-byte name; folders nested,
// empty (0700) and sticky (1777); set-user-id and set-group-id files; a link
// to a file, a link to a folder and a dangling link; a hard link; a named
// pipe and a socket; entries two years old, 400 days old and one hour old;
// and, when asked for and allowed (root with the right to make devices), a
// character and a block device. No name sorts before "." or "..".
#ifndef TESTSUPPORT_TREE_STANDARD_TREE_H_
#define TESTSUPPORT_TREE_STANDARD_TREE_H_

#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::testsupport {

// Names of the standard tree a test may need to spell.
inline const std::string kLongName(255, 'z');
inline const std::string kNonUtf8Name = "x\xff";

// The tree's description (tree_description.h), devices left out.
const std::string& StandardTreeDescription();
// With devices, the tree holds "chr" (1:3) and "blk" (7:0) besides.

struct StandardTreeOptions {
  bool devices = true;  // made only where allowed; see made_devices
};

struct StandardTree {
  bool made_devices = false;
};

// Builds the standard tree at root (made when missing). Devices that cannot
// be made are left out, not a failure.
Result<StandardTree> BuildStandardTree(const std::string& root, const StandardTreeOptions& options = {});

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_TREE_STANDARD_TREE_H_
