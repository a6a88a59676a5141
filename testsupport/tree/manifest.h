// A snapshot of a tree on disk and a readable difference of two snapshots
// (test code only): the check a test of a program that changes trees (the
// remover, the owner changer, the copier, the archiver) is written on.
//
//   Manifest before = Snapshot(root);
//   ... run the program ...
//   EXPECT_EQ(Diff(before.Without({"a/b"}), Snapshot(root), kShape | kOwner), "");
//   EXPECT_EQ(DiffTrees(src, dst, kShape | kMode | kContent | kMtime), "");
//
// Diff returns "" when the snapshots agree on the chosen fields, else one
// line per differing path, so a failed EXPECT_EQ names the paths:
//   "a/x: only in the first"
//   "b: mode 0644 / 0600, owner 0 / 65534"
//
// Paths are relative to the snapshot's root, which is itself "." (a program
// may change the root too). Entries are never followed through links. Only
// regular files and links have a size (a folder's depends on the file system
// that holds it); the others have 0. Hard-link groups name the first path (in byte order) of the entries
// of the snapshot that share one inode, so two trees whose links match have
// equal groups whatever their inode numbers; an entry alone has "" (its other
// links, if any, are outside). Copies made by Without, Only, Filter and
// Subtree group their own entries again, as a snapshot of what they keep
// would; With leaves groups as its change sets them.
#ifndef TESTSUPPORT_TREE_MANIFEST_H_
#define TESTSUPPORT_TREE_MANIFEST_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace xoq::testsupport {

// The fields a difference compares; or them together.
enum ManifestField : uint32_t {
  kType = 1u << 0,
  kMode = 1u << 1,       // permission, set-id and sticky bits
  kOwner = 1u << 2,      // numeric user
  kGroup = 1u << 3,      // numeric group
  kSize = 1u << 4,       // files and links only
  kTarget = 1u << 5,     // symbolic links
  kContent = 1u << 6,    // a hash of a regular file's bytes
  kHardLink = 1u << 7,   // hard-link group
  kMtime = 1u << 8,
  kAtime = 1u << 9,
  kDevice = 1u << 10,    // major and minor of devices
};
using ManifestFields = uint32_t;
// What a tree is made of, whoever owns it and whenever it was touched: the
// paths, their types, sizes, link targets, contents, devices.
inline constexpr ManifestFields kShape = kType | kSize | kTarget | kContent | kDevice;
// Everything a faithful copy keeps (access times change when read).
inline constexpr ManifestFields kAllButAtime = kShape | kMode | kOwner | kGroup | kHardLink | kMtime;

struct ManifestEntry {
  char type = '?';  // f d l p s c b
  uint32_t mode = 0;
  uint32_t uid = 0, gid = 0;
  uint64_t size = 0;
  std::string target;
  std::string content;     // hash of the bytes (hex), or why they could not be read
  std::string link_group;  // see above
  int64_t mtime_sec = 0, mtime_nsec = 0;
  int64_t atime_sec = 0, atime_nsec = 0;
  uint32_t major = 0, minor = 0;
  // Not compared: the link count (Diff compares groups), and the inode the
  // groups are made from.
  uint64_t nlink = 1;
  uint64_t dev = 0, ino = 0;
};

class Manifest {
 public:
  // Entries by relative path, in byte order.
  std::map<std::string, ManifestEntry> entries;
  // Why the snapshot is not whole ("" when it is): printed by every Diff.
  std::string error;

  // The entry at path, or null.
  const ManifestEntry* Find(const std::string& path) const;
  std::vector<std::string> Paths() const;
  // A copy without the paths given and everything below them.
  Manifest Without(std::initializer_list<std::string> paths) const;
  Manifest Without(const std::vector<std::string>& paths) const;
  // A copy with only the paths given, everything below them, and their
  // parents (so "." stays).
  Manifest Only(const std::vector<std::string>& paths) const;
  // A copy with the entries pred keeps.
  Manifest Filter(const std::function<bool(const std::string& path, const ManifestEntry&)>& pred) const;
  // A copy with change applied to every entry (the expected result of an
  // owner change, say).
  Manifest With(const std::function<void(const std::string& path, ManifestEntry&)>& change) const;
  // The subtree at path, its paths made relative to it ("." for path).
  Manifest Subtree(const std::string& path) const;

  // One line per entry with the chosen fields.
  std::string ToString(ManifestFields fields = kAllButAtime) const;
};

struct SnapshotOptions {
  // Relative paths left out with everything below them.
  std::vector<std::string> exclude;
  // Whether to read and hash the content of regular files.
  bool content = true;
};

// A snapshot of the tree at root (the root included as ".").
Manifest Snapshot(const std::string& root, const SnapshotOptions& options = {});

// "" when a and b agree on fields, else one line per differing path.
std::string Diff(const Manifest& a, const Manifest& b, ManifestFields fields);
// The difference of the trees at two roots.
std::string DiffTrees(const std::string& root_a, const std::string& root_b, ManifestFields fields,
                      const SnapshotOptions& options = {});

// So that a failed check prints the listing, not bytes.
void PrintTo(const Manifest& m, std::ostream* os);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_TREE_MANIFEST_H_
