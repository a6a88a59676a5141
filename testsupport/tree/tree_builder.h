// Writes trees on disk from the descriptions of tree_description.h (test and
// bench code only), so an end-to-end case states its tree in one line, as a
// MemFs case does.
//
// Entries are made in the order given, parent folders (0755) as needed; an
// entry that exists already is rewritten (files) or kept (folders). Modes are
// set exactly, whatever the umask: the description's, else DefaultPerm. The
// owners, modes and ages are set once every entry exists, deepest first, so
// a folder that ends up unwritable or old still gets its children and keeps
// its time. Ages count back from one reading of the clock per call, with no
// nanoseconds, so entries of the same age have the same time.
//
// Devices need root (and the right to make them); without it their item
// fails like any other. Sockets are bound through the folder's descriptor,
// so deep paths work; the name itself must fit a socket address (about 90
// bytes).
#ifndef TESTSUPPORT_TREE_TREE_BUILDER_H_
#define TESTSUPPORT_TREE_TREE_BUILDER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "testsupport/tree/tree_description.h"

namespace xoq::testsupport {

// Makes the entries of description below root. root is made when missing
// (its parent must exist). Stops at the first failure and returns it.
Error BuildTree(const std::string& root, const std::string& description);
Error BuildTree(const std::string& root, const std::vector<TreeItem>& items);

// Sets the modification and access times of path (never following a link)
// to age_seconds before now.
Error SetAge(const std::string& path, int64_t age_seconds);

// Changes the owner of path and everything below it (never following a
// link).
Error ChownTree(const std::string& path, uid_t uid, gid_t gid);

// Writes data to path (made with mode, or truncated) and sets mode exactly.
Error WriteFileAt(const std::string& path, const std::string& data, mode_t mode = 0644);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_TREE_TREE_BUILDER_H_
