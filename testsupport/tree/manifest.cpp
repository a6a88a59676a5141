/*
 * Records a directory tree as a sorted map from relative path to metadata, and compares two such
 * maps. Snapshot fills the map with Walk and then lets GroupLinks work out which paths are hard
 * links of each other. Filter and Subtree build reduced copies and group them again, since a group
 * depends on the paths present. Diff walks two maps side by side and prints the fields chosen by a
 * bit mask. Failures to stat or list a path collect in the error text, which Diff also prints, so
 * an incomplete snapshot does not pass as equal.
 */
#include "testsupport/tree/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::testsupport {
namespace {

char TypeChar(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFREG: return 'f';
    case S_IFDIR: return 'd';
    case S_IFLNK: return 'l';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    default: return '?';
  }
}

// FNV-1a over the bytes: tests compare contents, they do not defend them.
std::string HashFile(const std::string& path) {
  // The path may have changed since lstat: O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the
  // open from waiting on a FIFO. The error text is returned as the content, so it shows up in a
  // comparison with a readable file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "unreadable: " + ErrnoText(errno);
  uint64_t h = 1469598103934665603ull;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return "unreadable: " + ErrnoText(e);
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of h. The
      // multiplication wraps modulo 2^64, as FNV intends.
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 1099511628211ull;
    }
  }
  ::close(fd);
  return fmt::format("{:016x}", h);
}

bool Excluded(const std::string& rel, const std::vector<std::string>& exclude) {
  for (const std::string& e : exclude) {
    // The '/' test keeps matches on whole names: "a/b" excludes "a/b" and "a/b/c" but not "a/bc".
    if (rel == e || (rel.size() > e.size() && rel.compare(0, e.size(), e) == 0 && rel[e.size()] == '/')) return true;
  }
  return false;
}

// Uses the same whole-name rule as Excluded, except that "." covers every path.
bool Below(const std::string& path, const std::string& top) {
  return top == "." || path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                                       path[top.size()] == '/');
}

// abs is the path given to system calls and rel is the key in the map. The root, ".", is recorded
// whatever the exclude list says, and an excluded directory is not entered at all.
void Walk(const std::string& abs, const std::string& rel, const SnapshotOptions& o, Manifest& m) {
  if (rel != "." && Excluded(rel, o.exclude)) return;
  struct stat st;
  if (::lstat(abs.c_str(), &st) != 0) {
    m.error += fmt::format("lstat {}: {}\n", abs, ErrnoText(errno));
    return;
  }
  ManifestEntry e;
  e.type = TypeChar(st.st_mode);
  e.mode = st.st_mode & 07777;
  e.uid = st.st_uid;
  e.gid = st.st_gid;
  e.mtime_sec = st.st_mtim.tv_sec;
  e.mtime_nsec = st.st_mtim.tv_nsec;
  // Read before HashFile and opendir below, which may themselves move the access time.
  e.atime_sec = st.st_atim.tv_sec;
  e.atime_nsec = st.st_atim.tv_nsec;
  e.nlink = st.st_nlink;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  // Other types keep the default, since a directory's size depends on the file system and not on
  // its contents.
  if (e.type == 'f' || e.type == 'l') e.size = static_cast<uint64_t>(st.st_size);
  if (e.type == 'c' || e.type == 'b') {
    e.major = major(st.st_rdev);
    e.minor = minor(st.st_rdev);
  }
  if (e.type == 'l') {
    // readlink adds no terminator and returns the length, so the result is cut to n: a 4-byte
    // target gets a 5-byte buffer and yields 4 bytes.
    std::string buf(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(abs.c_str(), buf.data(), buf.size());
    e.target = n < 0 ? "unreadable: " + ErrnoText(errno) : buf.substr(0, static_cast<std::size_t>(n));
  }
  if (e.type == 'f' && o.content) e.content = HashFile(abs);
  m.entries[rel] = e;
  if (e.type != 'd') return;
  DIR* d = ::opendir(abs.c_str());
  if (d == nullptr) {
    m.error += fmt::format("opendir {}: {}\n", abs, ErrnoText(errno));
    return;
  }
  // Names are gathered and the directory closed before descending, so the depth of the tree does
  // not add open descriptors.
  std::vector<std::string> names;
  while (dirent* de = ::readdir(d)) {
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) names.push_back(de->d_name);
  }
  ::closedir(d);
  // Below "." the key is the bare name, so keys look like "a" and "a/b", not "./a".
  for (const std::string& n : names) Walk(abs + "/" + n, rel == "." ? n : rel + "/" + n, o, m);
}

// Names each group of entries of m sharing an inode by its first path. Only
// the entries of m count, so a snapshot with a path left out groups as a new
// snapshot of the tree without it would.
void GroupLinks(Manifest& m) {
  // The device is part of the key because inode numbers repeat across file systems. If "x" and "y"
  // share an inode, both get the group "x"; a path without a partner keeps an empty group, even if
  // its link count is higher.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::string>> by_inode;
  for (auto& [path, e] : m.entries) {
    e.link_group.clear();
    if (e.type != 'd') by_inode[{e.dev, e.ino}].push_back(path);
  }
  for (const auto& [key, paths] : by_inode) {
    if (paths.size() < 2) continue;
    for (const std::string& p : paths) m.entries[p].link_group = paths.front();  // paths are in byte order
  }
}

// The differing fields of one path, as "field a / b" phrases.
std::vector<std::string> FieldDiffs(const ManifestEntry& a, const ManifestEntry& b, ManifestFields f) {
  std::vector<std::string> out;
  auto add = [&](ManifestField field, const char* name, const std::string& x, const std::string& y) {
    if ((f & field) && x != y) out.push_back(fmt::format("{} {} / {}", name, x, y));
  };
  add(kType, "type", std::string(1, a.type), std::string(1, b.type));
  add(kMode, "mode", fmt::format("{:04o}", a.mode), fmt::format("{:04o}", b.mode));
  add(kOwner, "owner", std::to_string(a.uid), std::to_string(b.uid));
  add(kGroup, "group", std::to_string(a.gid), std::to_string(b.gid));
  add(kSize, "size", std::to_string(a.size), std::to_string(b.size));
  add(kTarget, "target", "'" + a.target + "'", "'" + b.target + "'");
  add(kContent, "content", a.content, b.content);
  // Compares the group names and not the inode numbers, which differ between two copies of a tree.
  // Device, inode and link count are not reported.
  add(kHardLink, "hard links", "'" + a.link_group + "'", "'" + b.link_group + "'");
  // The nanoseconds are padded to nine digits, so 5 s and 7 ns print as 5.000000007 and not 5.7.
  add(kMtime, "mtime", fmt::format("{}.{:09}", a.mtime_sec, a.mtime_nsec),
      fmt::format("{}.{:09}", b.mtime_sec, b.mtime_nsec));
  add(kAtime, "atime", fmt::format("{}.{:09}", a.atime_sec, a.atime_nsec),
      fmt::format("{}.{:09}", b.atime_sec, b.atime_nsec));
  add(kDevice, "device", fmt::format("{}:{}", a.major, a.minor), fmt::format("{}:{}", b.major, b.minor));
  return out;
}

// The type is printed whatever the mask says. With mode, owner and size chosen, a line reads like
// "a/b f 0644 1000:100 12B".
std::string Describe(const std::string& path, const ManifestEntry& e, ManifestFields f) {
  std::string s = path + " " + e.type;
  if (f & kMode) s += fmt::format(" {:04o}", e.mode);
  if (f & (kOwner | kGroup)) s += fmt::format(" {}:{}", e.uid, e.gid);
  if ((f & kSize) && (e.type == 'f' || e.type == 'l')) s += fmt::format(" {}B", e.size);
  if ((f & kTarget) && e.type == 'l') s += " -> " + e.target;
  if ((f & kContent) && e.type == 'f') s += " #" + e.content;
  if ((f & kHardLink) && !e.link_group.empty()) s += " =>" + e.link_group;
  if ((f & kDevice) && (e.type == 'c' || e.type == 'b')) s += fmt::format(" {}:{}", e.major, e.minor);
  if (f & kMtime) s += fmt::format(" m{}.{:09}", e.mtime_sec, e.mtime_nsec);
  if (f & kAtime) s += fmt::format(" a{}.{:09}", e.atime_sec, e.atime_nsec);
  return s;
}

}  // namespace

const ManifestEntry* Manifest::Find(const std::string& path) const {
  auto it = entries.find(path);
  return it == entries.end() ? nullptr : &it->second;
}

std::vector<std::string> Manifest::Paths() const {
  std::vector<std::string> out;
  for (const auto& [path, e] : entries) out.push_back(path);
  return out;
}

Manifest Manifest::Without(std::initializer_list<std::string> paths) const {
  return Without(std::vector<std::string>(paths));
}

Manifest Manifest::Without(const std::vector<std::string>& paths) const {
  return Filter([&](const std::string& p, const ManifestEntry&) { return !Excluded(p, paths); });
}

Manifest Manifest::Only(const std::vector<std::string>& paths) const {
  return Filter([&](const std::string& p, const ManifestEntry&) {
    for (const std::string& top : paths) {
      // Keeps the chosen paths with what lies below them, plus the root and the parents leading
      // there: "a/b" keeps ".", "a", "a/b" and "a/b/c" but drops "a/x". An empty list keeps
      // nothing, not even the root.
      if (Below(p, top) || p == "." || Below(top, p)) return true;
    }
    return false;
  });
}

Manifest Manifest::Filter(const std::function<bool(const std::string&, const ManifestEntry&)>& pred) const {
  Manifest out;
  out.error = error;
  for (const auto& [path, e] : entries) {
    if (pred(path, e)) out.entries[path] = e;
  }
  // The copied groups may name a path that was dropped. If "x" goes from a group of "x", "y" and
  // "z", the other two are renamed to "y".
  GroupLinks(out);
  return out;
}

// Groups are not worked out again here, so a change made to link_group stays.
Manifest Manifest::With(const std::function<void(const std::string&, ManifestEntry&)>& change) const {
  Manifest out = *this;
  for (auto& [path, e] : out.entries) change(path, e);
  return out;
}

Manifest Manifest::Subtree(const std::string& path) const {
  Manifest out;
  out.error = error;
  for (const auto& [p, e] : entries) {
    if (p == path) {
      out.entries["."] = e;
    } else if (Below(p, path)) {
      // The prefix and its slash are cut off: "a/b/c" under "a/b" becomes "c". For ".", the keys
      // stay as they are. A path that is not in the manifest gives no entries, but the error text
      // is still copied.
      out.entries[path == "." ? p : p.substr(path.size() + 1)] = e;
    }
  }
  GroupLinks(out);
  return out;
}

std::string Manifest::ToString(ManifestFields fields) const {
  std::string out;
  for (const auto& [path, e] : entries) out += Describe(path, e, fields) + "\n";
  if (!error.empty()) out += "errors:\n" + error;
  return out;
}

Manifest Snapshot(const std::string& root, const SnapshotOptions& options) {
  Manifest m;
  Walk(root, ".", options, m);
  GroupLinks(m);
  return m;
}

std::string Diff(const Manifest& a, const Manifest& b, ManifestFields fields) {
  std::string out;
  if (!a.error.empty()) out += "first snapshot incomplete:\n" + a.error;
  if (!b.error.empty()) out += "second snapshot incomplete:\n" + b.error;
  auto ia = a.entries.begin(), ib = b.entries.begin();
  while (ia != a.entries.end() || ib != b.entries.end()) {
    // Both maps are sorted, so the smaller key is missing from the other side. With {x, z} and {x,
    // y}, x is compared, then y is reported for the second and z for the first. The end checks
    // come before the iterators are read. An empty result means no difference in the chosen fields
    // and no errors.
    if (ib == b.entries.end() || (ia != a.entries.end() && ia->first < ib->first)) {
      out += Describe(ia->first, ia->second, fields) + ": only in the first\n";
      ++ia;
    } else if (ia == a.entries.end() || ib->first < ia->first) {
      out += Describe(ib->first, ib->second, fields) + ": only in the second\n";
      ++ib;
    } else {
      std::vector<std::string> d = FieldDiffs(ia->second, ib->second, fields);
      if (!d.empty()) {
        out += ia->first + ":";
        for (std::size_t i = 0; i < d.size(); ++i) out += (i ? ", " : " ") + d[i];
        out += "\n";
      }
      ++ia;
      ++ib;
    }
  }
  return out;
}

std::string DiffTrees(const std::string& root_a, const std::string& root_b, ManifestFields fields,
                      const SnapshotOptions& options) {
  return Diff(Snapshot(root_a, options), Snapshot(root_b, options), fields);
}

// Has the form GoogleTest looks for when it prints a value, so a failed assertion can show the
// whole tree.
void PrintTo(const Manifest& m, std::ostream* os) { *os << "\n" << m.ToString(); }

}  // namespace xoq::testsupport
