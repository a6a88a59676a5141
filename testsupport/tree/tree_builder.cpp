/*
 * Makes a tree in two passes over its items. The first creates entries in the order given, with
 * default modes and any missing parents; the second sets owners, modes and ages, deepest first.
 * System call failures come back as errors that carry the path, and the first one ends the work,
 * leaving what was made so far in place. The helpers that change owners and times act on links
 * themselves.
 */
#include "testsupport/tree/tree_builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::testsupport {
namespace {

// A folder that is already there is accepted and keeps its mode. Because lstat is used, a link to
// a folder does not count as one and gives an error.
Error MakeDirExact(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    struct stat st;
    if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return NewPathError("mkdir", path, errno == EEXIST ? EEXIST : errno);
    }
    return nullptr;
  }
  // mkdir cuts the mode by the umask (0755 under 077 gives 0700), so it is set again.
  if (::chmod(path.c_str(), mode) != 0) return NewPathError("chmod", path, errno);
  return nullptr;
}

// Makes every missing folder of rel below root.
Error MakeParents(const std::string& root, const std::string& rel) {
  // For "a/b/f" this makes "a", then "a/b"; the last name is left to the caller.
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    if (Error e = MakeDirExact(root + "/" + rel.substr(0, slash), 0755)) return e;
  }
  return nullptr;
}

// Binds a socket at path through its folder's descriptor: a socket address
// holds about a hundred bytes, fewer than a test folder's path may have.
Error MakeSocket(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
  int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return NewPathError("open", dir, errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // With descriptor 5 and the name "sock" the address is "/proc/self/fd/5/sock", 20 bytes however
  // deep the folder is. The descriptor must stay open until bind has used it.
  int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dfd, name.c_str());
  Error err;
  // snprintf returns the length it needed, so a cut name is refused here instead of being bound
  // under a wrong one.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof addr.sun_path) {
    err = NewPathError("bind", path, ENAMETOOLONG);
  } else {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = NewPathError("socket", path, errno);
    } else {
      // Closing the socket afterwards leaves its entry on disk.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) err = NewPathError("bind", path, errno);
      ::close(fd);
    }
  }
  ::close(dfd);
  return err;
}

Error MakeEntry(const std::string& root, const TreeItem& item) {
  const std::string path = item.path.empty() ? root : root + "/" + item.path;
  if (Error e = MakeParents(root, item.path)) return e;
  const mode_t perm = DefaultPerm(item.type);
  if (item.hard_link) {
    // The target is relative to the tree's root, not to the link's folder, and must exist by now.
    // No mode is set, since the inode is shared with the target.
    const std::string target = root + "/" + item.data;
    if (::link(target.c_str(), path.c_str()) != 0) return NewLinkError("link", target, path, errno);
    return nullptr;
  }
  switch (item.type) {
    case XOQType::kDirectory:
      return MakeDirExact(path, perm);
    case XOQType::kRegular:
      return WriteFileAt(path, item.data, perm);
    case XOQType::kSymlink:
      // The target text is stored as it stands, so it may dangle. Returning here skips the chmod
      // below, which would follow the link.
      if (::symlink(item.data.c_str(), path.c_str()) != 0) return NewPathError("symlink", path, errno);
      return nullptr;
    case XOQType::kNamedPipe:
      if (::mkfifo(path.c_str(), perm) != 0) return NewPathError("mkfifo", path, errno);
      break;
    case XOQType::kSocket:
      if (Error e = MakeSocket(path)) return e;
      break;
    case XOQType::kCharacter:
    case XOQType::kBlock: {
      const mode_t kind = item.type == XOQType::kCharacter ? S_IFCHR : S_IFBLK;
      if (::mknod(path.c_str(), kind | perm, makedev(item.major, item.minor)) != 0) {
        return NewPathError("mknod", path, errno);
      }
      break;
    }
  }
  // Pipes, sockets and devices get here; the umask has cut their modes too.
  if (::chmod(path.c_str(), perm) != 0) return NewPathError("chmod", path, errno);
  return nullptr;
}

// "" gives 0, "a" gives 1 and "a/b/c" gives 3, so the root is handled last.
std::size_t Depth(const std::string& rel) {
  return rel.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/'));
}

Error SetTimes(const std::string& path, int64_t sec) {
  timespec ts[2] = {{sec, 0}, {sec, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return NewPathError("utimensat", path, errno);
  return nullptr;
}

}  // namespace

Error WriteFileAt(const std::string& path, const std::string& data, mode_t mode) {
  // O_NOFOLLOW makes a link at path an error instead of writing to its target. An existing file is
  // truncated in place, so its other hard links see the new bytes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return NewPathError("open", path, errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as an I/O error, or the loop could spin forever. errno is saved
    // before close can change it.
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return NewPathError("write", path, e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return NewPathError("close", path, errno);
  // open applies its mode to new files alone, and cuts it by the umask.
  if (::chmod(path.c_str(), mode) != 0) return NewPathError("chmod", path, errno);
  return nullptr;
}

Error BuildTree(const std::string& root, const std::string& description) {
  // The whole description is parsed first, so a syntax error leaves the disk untouched.
  Result<std::vector<TreeItem>> items = ParseTreeDescription(description);
  if (!items.ok()) return items.err;
  return BuildTree(root, items.value);
}

Error BuildTree(const std::string& root, const std::vector<TreeItem>& items) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    if (Error e = MakeDirExact(root, 0755)) return e;
  }
  for (const TreeItem& item : items) {
    if (Error e = MakeEntry(root, item)) return e;
  }
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<const TreeItem*> order;
  for (const TreeItem& item : items) order.push_back(&item);
  // Children come before their parents because a parent's new mode may take away the search
  // permission their paths need. The stable sort keeps the given order among equal depths, so for
  // a path named twice the later item wins.
  std::stable_sort(order.begin(), order.end(),
                   [](const TreeItem* a, const TreeItem* b) { return Depth(a->path) > Depth(b->path); });
  for (const TreeItem* item : order) {
    const std::string path = item->path.empty() ? root : root + "/" + item->path;
    // An item with a uid must have a gid as well, since both are read here.
    if (item->uid && ::lchown(path.c_str(), *item->uid, *item->gid) != 0) return NewPathError("lchown", path, errno);
    // A change of owner clears the set-id bits, so the mode comes after it.
    if (item->type != XOQType::kSymlink && (item->mode || item->uid)) {
      mode_t m = item->mode.value_or(DefaultPerm(item->type));
      if (::chmod(path.c_str(), m) != 0) return NewPathError("chmod", path, errno);
    }
    if (item->age_seconds) {
      if (Error e = SetTimes(path, now.tv_sec - *item->age_seconds)) return e;
    }
  }
  return nullptr;
}

// Each call reads the clock, so two calls with the same age may give different times; items of one
// BuildTree call share a reading.
Error SetAge(const std::string& path, int64_t age_seconds) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return SetTimes(path, now.tv_sec - age_seconds);
}

Error ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) return NewPathError("lchown", path, errno);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return NewPathError("lstat", path, errno);
  if (!S_ISDIR(st.st_mode)) return nullptr;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return NewPathError("opendir", path, errno);
  // The names are collected and the folder closed before going down, so deep trees do not pile up
  // open descriptors.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    if (Error e = ChownTree(path + "/" + n, uid, gid)) return e;
  }
  return nullptr;
}

}  // namespace xoq::testsupport
