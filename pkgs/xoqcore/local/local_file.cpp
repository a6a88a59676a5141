#include "pkgs/xoqcore/local/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "pkgs/xoqcore/fs/attr_fallback.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/spin_lock.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_session.h"
#include "pkgs/xoqcore/local/open_dir_handle.h"
#include "pkgs/xoqcore/local/open_file_descriptor.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "pkgs/xoqcore/local/stat_attrs.h"
#include "pkgs/xoqcore/local/syscalls/syscalls.h"
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace xoq::local {

using syscalls::Token;

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

namespace {

std::string BaseName(const std::string& path) {
  if (path == "/") return path;
  std::size_t pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool IsPlainName(std::string_view name) { return !name.empty() && name.find('/') == std::string_view::npos; }

std::string TrimOneSlash(std::string s) {
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The directory that holds the last component of a path, opened without
// following links below the root (see beneath.h).
class ContainingDir {
 public:
  ContainingDir() = default;
  ContainingDir(const ContainingDir&) = delete;
  ContainingDir& operator=(const ContainingDir&) = delete;
  ~ContainingDir() {
    if (owned_) ::close(fd_);
  }

  // Opens it; false with errno set on failure. path must stay alive while
  // last() is used. The caller holds a token. When dir (the entry that
  // holds the last component, child_name) is being read, its descriptor is
  // used instead of opening the path again.
  bool Open(const TreeRoot& root, const PathBuf& path, const LocalFile* dir, std::string_view child_name) {
    return Open(root, path, dir ? dir->OpenDir() : nullptr, child_name);
  }

  // The same with the holding directory's descriptor already taken (null
  // when it is not being read).
  bool Open(const TreeRoot& root, const PathBuf& path, std::shared_ptr<OpenDirHandle> in_dir,
            std::string_view child_name) {
    if (in_dir && !child_name.empty() && child_name.find('/') == std::string_view::npos &&
        path.view().size() > child_name.size() &&
        path.view().substr(path.size() - child_name.size()) == child_name) {
      handle_ = std::move(in_dir);
      fd_ = handle_->fd;
      last_ = path.c_str() + path.size() - child_name.size();
      return true;
    }
    return Open(root, path);
  }

  // Uses in_dir, the descriptor of the directory that holds name while it
  // is being read, without holding it: the caller does, for as long as
  // this is used (every entry of a directory takes it, dozens of tasks at
  // once, and each hold is an atomic step on one shared counter).
  // REQUIRES: name a plain name that outlives last()'s use.
  void OpenIn(const OpenDirHandle& in_dir, const std::string& name) {
    fd_ = in_dir.fd;
    last_ = name.c_str();
  }

  bool Open(const TreeRoot& root, const PathBuf& path) {
    std::string_view p = path.view();
    std::size_t pos = p.rfind('/');
    if (pos == std::string_view::npos) {
      fd_ = AT_FDCWD;
      last_ = path.c_str();
      return true;
    }
    std::string_view dir = pos == 0 ? std::string_view("/") : p.substr(0, pos);
    if (!IsBelowRoot(root, dir)) {
      // The kernel would resolve the directory just as the whole path's
      // leading part: the call goes by the whole path, without an open and
      // a close around it (an operand that is a file, such as each path
      // piped to the remover, costs three calls instead of five).
      last_ = path.c_str();
      return true;
    }
    last_ = path.c_str() + pos + 1;
    int fd = OpenBeneath(root, dir, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return false;
    fd_ = fd;
    owned_ = true;
    return true;
  }

  int fd() const { return fd_; }
  const char* last() const { return last_; }

 private:
  int fd_ = AT_FDCWD;
  bool owned_ = false;
  const char* last_ = "";
  std::shared_ptr<OpenDirHandle> handle_;
};

std::string_view TrimOneSlashView(std::string_view s) {
  if (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool ParseId(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

int ChmodNoFollow(int dirfd, const char* name, mode_t mode) {
  // fchmodat2 refuses a link itself (EOPNOTSUPP) instead of following it;
  // the C library emulates the same where the kernel lacks it.
  long r = ::syscall(SYS_fchmodat2, dirfd, name, mode, AT_SYMLINK_NOFOLLOW);
  if (r == 0) return 0;
  if (errno != ENOSYS) return -1;
  return ::fchmodat(dirfd, name, mode, AT_SYMLINK_NOFOLLOW);
}

bool IsPermissionErrno(int e) { return e == EACCES || e == EPERM; }

// fstat of an open file without asking for its times unless with_times.
// Asking for them marks them as seen, and the kernel then gives the file's
// next write a time of its own instead of the clock tick's: a copy's write
// just after its creation then has to record a new time, which takes the
// disk's writeback list lock (a tenth of a parallel copy's CPU). Fields not
// asked for are zero.
int StatOpenFile(int fd, bool with_times, struct stat* st) {
  unsigned mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE |
                  STATX_BLOCKS;
  if (with_times) mask |= STATX_ATIME | STATX_MTIME | STATX_CTIME;
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, mask, &sx) != 0) return -1;
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = sx.stx_blksize;
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  if (with_times) {
    st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  }
  return 0;
}

// Striped locks for the open-directory slots: every entry of a directory
// being walked asks its parent's slot for the descriptor, often dozens of
// batches at once, and holds the lock for a few instructions only. A
// sleeping lock there made the batches of one directory queue behind each
// other in the kernel (a flat directory of 1M entries changed its owners
// 3x slower than with this).
SpinLock& OpenDirLock(const void* entry) {
  struct alignas(64) Stripe {
    SpinLock lock;
  };
  static Stripe stripes[64];
  return stripes[(reinterpret_cast<uintptr_t>(entry) >> 6) % 64].lock;
}

// Striped locks for the kept attributes of all entries: a lock per entry
// would double a listed entry's size.
std::mutex& AttrLock(const void* entry) {
  static std::mutex locks[256];
  return locks[(reinterpret_cast<uintptr_t>(entry) >> 6) % 256];
}

}  // namespace

LocalFile::LocalFile(std::string path, XOQType type, bool read_only, AttributesPtr fi)
    : fi_(std::move(fi)),
      has_fi_(fi_ != nullptr),
      name_(BaseName(path)),
      root_(std::make_unique<TreeRoot>(std::move(path))),
      type_(type),
      read_only_(read_only) {}

LocalFile::LocalFile(std::shared_ptr<LocalFile> parent, std::string name, XOQType type, bool read_only,
                     AttributesPtr fi)
    : fi_(std::move(fi)),
      has_fi_(fi_ != nullptr),
      parent_(std::move(parent)),
      name_(std::move(name)),
      type_(type),
      read_only_(read_only) {}

void LocalFile::AppendPath(PathBuf& buf) const {
  if (root_) {
    buf.Append(root_->path);
    return;
  }
  parent_->AppendPath(buf);
  if (buf.size() == 0 || buf.view().back() != '/') buf.Append('/');
  buf.Append(name_);
}

void LocalFile::AppendChildPath(PathBuf& buf, std::string_view name) const {
  AppendPath(buf);
  if (buf.size() == 0 || buf.view().back() != '/') buf.Append('/');
  if (name.size() > 0 && name.back() == '/') name.remove_suffix(1);
  buf.Append(name);
}

std::string LocalFile::Path() const {
  PathBuf buf;
  AppendPath(buf);
  return buf.str();
}

const TreeRoot& LocalFile::Root() const {
  const LocalFile* f = this;
  while (!f->root_) f = f->parent_.get();
  return *f->root_;
}

std::size_t LocalFile::CopyName(char* buf, std::size_t len) const {
  std::string_view n = name_;
  // memrchr rather than rfind: this runs for every listed entry, and
  // rfind steps byte by byte.
  if (!root_ && !n.empty()) {
    if (const void* slash = memrchr(n.data(), '/', n.size())) {
      n.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(slash) - n.data()) + 1);
    }
  }
  std::size_t k = n.size() < len ? n.size() : len;
  std::memcpy(buf, n.data(), k);
  return k;
}

void LocalFile::StoreAttributes(AttributesPtr fi) {
  if (!CacheAttributes()) return;
  std::lock_guard<std::mutex> lock(AttrLock(this));
  fi_.swap(fi);  // the old record is released after the lock
  has_fi_.store(fi_ != nullptr, std::memory_order_release);
}

void LocalFile::DropAttributes() {
  if (!CacheAttributes() || !has_fi_.load(std::memory_order_acquire)) return;
  AttributesPtr old;
  std::lock_guard<std::mutex> lock(AttrLock(this));
  fi_.swap(old);
  has_fi_.store(false, std::memory_order_release);
}

std::shared_ptr<OpenDirHandle> LocalFile::OpenDir() const {
  if (type_ != XOQType::kDirectory || !has_open_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<SpinLock> lock(OpenDirLock(this));
  auto h = std::static_pointer_cast<OpenDirHandle>(open_.lock());
  if (!h) has_open_.store(false, std::memory_order_relaxed);
  return h;
}

void LocalFile::PublishOpenDir(const std::shared_ptr<OpenDirHandle>& h) {
  if (type_ != XOQType::kDirectory) return;
  std::weak_ptr<void> old;
  std::lock_guard<SpinLock> lock(OpenDirLock(this));
  old.swap(open_);
  open_ = h;
  has_open_.store(h != nullptr, std::memory_order_release);
}

std::shared_ptr<OpenDirHandle> LocalFile::HoldingDir() const {
  if (root_ || !IsPlainName(name_)) return nullptr;
  return parent_->OpenDir();
}

std::shared_ptr<OpenFileDescriptor> LocalFile::OpenFile() const {
  if (type_ != XOQType::kRegular || !has_open_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<SpinLock> lock(OpenDirLock(this));
  auto d = std::static_pointer_cast<OpenFileDescriptor>(open_.lock());
  if (!d) has_open_.store(false, std::memory_order_relaxed);
  return d;
}

void LocalFile::PublishOpenFile(const std::shared_ptr<OpenFileDescriptor>& d) {
  if (type_ != XOQType::kRegular) return;
  std::weak_ptr<void> old;
  std::lock_guard<SpinLock> lock(OpenDirLock(this));
  old.swap(open_);
  open_ = d;
  has_open_.store(d != nullptr, std::memory_order_release);
}

std::shared_ptr<OpenDirHandle> LocalFile::OpenDirForEntries() {
  if (type_ != XOQType::kDirectory) return nullptr;
  if (std::shared_ptr<OpenDirHandle> h = OpenDir()) return h;
  // Never waits for a unit: the caller may be a batch task that the
  // holders of units (directories being read) wait for.
  std::shared_ptr<OpenFileUnits> units = CurrentOpenFileUnits();
  if (!units->TryAcquireForDirectory()) return nullptr;
  PathBuf p;
  AppendPath(p);
  int fd = OpenBeneath(Root(), p.view(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) {
    units->ReleaseDirectory();
    return nullptr;
  }
  auto h = std::make_shared<OpenDirHandle>(fd, std::move(units));
  std::shared_ptr<OpenDirHandle> other;
  {
    std::lock_guard<SpinLock> lock(OpenDirLock(this));
    other = std::static_pointer_cast<OpenDirHandle>(open_.lock());
    if (!other) {
      open_ = h;
      has_open_.store(true, std::memory_order_release);
    }
  }
  // Another call opened one meanwhile: use it, and let this one go.
  return other ? other : h;
}

namespace {

// lstat of the entry name in the directory of in_dir's descriptor (the
// directory being read), else, with none, by the whole path p. 0, or the
// errno.
int StatInHandle(const OpenDirHandle* in_dir, std::string_view name, const PathBuf& p, struct stat* st) {
  if (name.empty() || name.find('/') != std::string_view::npos) in_dir = nullptr;
  Token t;
  int r;
  if (in_dir) {
    PathBuf n;
    n.Append(name);
    r = ::fstatat(in_dir->fd, n.c_str(), st, AT_SYMLINK_NOFOLLOW);
  } else {
    r = ::lstat(p.c_str(), st);
  }
  return r == 0 ? 0 : errno;
}

// lstat of the entry name in dir: relative to dir's descriptor while dir is
// being read, else by the whole path p. 0, or the errno.
int StatIn(const LocalFile* dir, std::string_view name, const PathBuf& p, struct stat* st) {
  std::shared_ptr<OpenDirHandle> h;
  if (dir && !name.empty() && name.find('/') == std::string_view::npos) h = dir->OpenDir();
  return StatInHandle(h.get(), name, p, st);
}

}  // namespace

Result<AttributesPtr> LocalFile::ReloadAttributes() {
  return ReloadAttributesIn(root_ ? nullptr : parent_->OpenDir());
}

Result<AttributesPtr> LocalFile::ReloadAttributesIn(const std::shared_ptr<OpenDirHandle>& in_dir) {
  PathBuf p;
  AppendPath(p);
  struct stat st;
  if (int e = StatInHandle(in_dir.get(), name_, p, &st)) return NewPathError("lstat", p.str(), e);
  AttributesPtr a = AttributesFromStat(st, type_);
  StoreAttributes(a);
  return a;
}

AttributesPtr LocalFile::KeptAttributes() const {
  if (!CacheAttributes() || !has_fi_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(AttrLock(this));
  return fi_;
}

Result<AttributesPtr> LocalFile::Attributes() {
  if (AttributesPtr fi = KeptAttributes()) return fi;
  return ReloadAttributes();
}

Result<FilePtr> LocalFile::Lookup(const std::string& name) {
  if (HasNul(name)) return kErrInvalidArgument;
  if (type_ != XOQType::kDirectory) return kErrNotDirectory;
  PathBuf p;
  AppendChildPath(p, name);
  struct stat st;
  if (StatIn(this, TrimOneSlashView(name), p, &st) != 0) return kErrNotFound;
  XOQType type = TypeFromOs(st.st_mode);
  AttributesPtr fi;
  if (CacheAttributes()) fi = AttributesFromStat(st, type);
  return FilePtr(std::make_shared<LocalFile>(Self(), TrimOneSlash(name), type, false, std::move(fi)));
}

Result<bool> LocalFile::CheckAccess(XOQFlag flag) {
  PathBuf p;
  AppendPath(p);
  const int acc = static_cast<int>(flag);
  if (type_ == XOQType::kRegular || type_ == XOQType::kDirectory) {
    int fd;
    int e = 0;
    {
      Token t;
      fd = OpenBeneath(Root(), p.view(), acc | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0775);
      if (fd < 0) e = errno;
    }
    if (fd < 0) {
      if (IsPermissionErrno(e)) return false;
      return {false, DecodeError(NewPathError("open", p.str(), e))};
    }
    ::close(fd);
    return true;
  }
  // Opening a device, a pipe or a socket can have effects of its own; ask
  // the kernel instead.
  int how = flag == XOQFlag::kRead ? R_OK : flag == XOQFlag::kWrite ? W_OK : (R_OK | W_OK);
  int r, e = 0;
  {
    Token t;
    r = ::faccessat(AT_FDCWD, p.c_str(), how, AT_EACCESS);
    if (r != 0) e = errno;
  }
  if (r == 0) return true;
  if (IsPermissionErrno(e)) return false;
  return {false, DecodeError(NewPathError("faccessat", p.str(), e))};
}

Result<FilePtr> LocalFile::PlaceholderDir(const std::string& name) {
  return {FilePtr(std::make_shared<LocalFile>(Self(), TrimOneSlash(name), XOQType::kDirectory, true, nullptr)),
          kErrReadOnly};
}

Result<FilePtr> LocalFile::MakeDir(const std::string& name, const FileAttributesSetter& attrs) {
  if (HasNul(name)) return kErrInvalidArgument;
  if (type_ != XOQType::kDirectory) return kErrNotDirectory;
  if (!attrs.HasMode()) return NewError("Mode not specified");
  if (read_only_) return PlaceholderDir(name);
  PathBuf p;
  AppendChildPath(p, name);
  int e = 0;
  {
    Token t;
    ContainingDir dir;
    if (!dir.Open(Root(), p, this, TrimOneSlashView(name)) || ::mkdirat(dir.fd(), dir.last(), OsPermissionsFromModeWord(attrs.Mode())) != 0) {
      e = errno;
    }
  }
  if (e != 0) {
    Error err = DecodeError(NewPathError("mkdir", p.str(), e));
    if (err == kErrReadOnly) return PlaceholderDir(name);
    return err;
  }
  auto child = std::make_shared<LocalFile>(Self(), TrimOneSlash(name), XOQType::kDirectory, false, nullptr);
  if (Error err = child->ChangeAttr(attrs)) return err;
  return FilePtr(child);
}

Result<FilePtr> LocalFile::Create(const std::string& name, const FileAttributesSetter& attrs) {
  return CreateFile(name, attrs, nullptr);
}

Result<CreatedFile> LocalFile::CreateForWriting(const std::string& name, const FileAttributesSetter& attrs) {
  FileIOSessionPtr session;
  Result<FilePtr> f = CreateFile(name, attrs, &session);
  return {CreatedFile{f.value, std::move(session)}, f.err};
}

Result<FilePtr> LocalFile::CreateFile(const std::string& name, const FileAttributesSetter& attrs,
                                      FileIOSessionPtr* session) {
  if (HasNul(name)) return kErrInvalidArgument;
  if (type_ != XOQType::kDirectory) return kErrNotDirectory;
  if (read_only_) return kErrReadOnly;
  PathBuf p;
  AppendChildPath(p, name);
  // Made with the permission bits asked, never wider: until the attribute
  // step below, another user could open it. Set-id bits wait for that step,
  // which sets them after the owner (whose change would clear them).
  const mode_t perm =
      attrs.HasMode() ? static_cast<mode_t>(attrs.Mode() & 0777 & ~ProcessUmask()) : static_cast<mode_t>(0666);
  std::shared_ptr<OpenFileUnits> units;
  if (session != nullptr) {
    units = CurrentOpenFileUnits();
    if (!TakeReservedFileUnit(*units)) units->AcquireForFile();
  }
  // Exclusive and without following a link at the name: an existing name
  // (a dangling link included) is never opened or truncated. Relative to
  // this directory's descriptor while it is being read; else one call
  // resolves the whole path, no component below the root followed.
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const std::string_view leaf = TrimOneSlashView(name);
  int fd = -1;
  int e = 0;
  {
    Token t;
    std::shared_ptr<OpenDirHandle> in_dir = OpenDir();
    if (in_dir || !IsPlainName(name) || !IsBelowRoot(Root(), p.view())) {
      ContainingDir dir;
      if (dir.Open(Root(), p, std::move(in_dir), leaf)) {
        do {
          fd = ::openat(dir.fd(), dir.last(), flags, perm);
        } while (fd < 0 && errno == EINTR);
      }
    } else {
      // One call where the directory would be opened only for it: links
      // below the root are refused on the way as the directory's open
      // refuses them, and a link at the name fails as an existing name.
      fd = OpenBeneath(Root(), p.view(), flags, perm);
    }
    if (fd < 0) e = errno;
  }
  if (fd < 0) {
    if (units) units->ReleaseFile();
    if (e == EEXIST) return kErrFileExists;
    return DecodeError(NewPathError("open", p.str(), e));
  }
  auto child = std::make_shared<LocalFile>(Self(), TrimOneSlash(name), XOQType::kRegular, false, nullptr);
  // The mode is checked and set on the descriptor just made.
  auto desc = std::make_shared<OpenFileDescriptor>(fd, true);
  child->PublishOpenFile(desc);
  Error err = child->ChangeAttr(attrs);
  if (err || session == nullptr) {
    {
      std::unique_lock<std::shared_mutex> lock(desc->mu);
      desc->fd = -1;
    }
    ::close(fd);
    if (units) units->ReleaseFile();
    if (err) return err;
    return FilePtr(child);
  }
  auto handle = syscalls::NewTokenFileHandle(syscalls::NewRawFileHandle(fd, p.str()));
  *session = std::make_shared<LocalFileIOSession>(child, std::move(handle), XOQFlag::kWrite, std::move(units),
                                                  std::move(desc));
  return FilePtr(child);
}

Result<FilePtr> LocalFile::MakeHardLink(const std::string& name, const FilePtr& target) {
  if (HasNul(name)) return kErrInvalidArgument;
  if (type_ != XOQType::kDirectory) return kErrNotDirectory;
  std::string_view n = name;
  if (!n.empty() && n.front() == '/') n.remove_prefix(1);
  PathBuf p;
  AppendChildPath(p, n);
  PathBuf tp;
  auto* lt = dynamic_cast<LocalFile*>(target.get());
  if (lt) {
    lt->AppendPath(tp);
  } else {
    tp.Append(target->Path());
  }
  int e = 0;
  {
    Token t;
    ContainingDir dir, tdir;
    bool ok = dir.Open(Root(), p, this, TrimOneSlashView(n));
    if (ok) {
      if (lt) {
        ok = tdir.Open(lt->Root(), tp, lt->root_ ? nullptr : lt->parent_.get(), lt->name_);
      } else {
        TreeRoot outside(tp.str());  // not in a tree of ours: resolved as given
        ok = tdir.Open(outside, tp);
      }
    }
    if (!ok || ::linkat(tdir.fd(), tdir.last(), dir.fd(), dir.last(), 0) != 0) e = errno;
  }
  if (e != 0) return DecodeError(NewLinkError("link", tp.str(), p.str(), e));
  return Lookup(std::string(n));
}

Result<FilePtr> LocalFile::MakeSymLink(const std::string& name, const std::string& target,
                                       const FileAttributesSetter& attrs) {
  if (HasNul(name) || HasNul(target)) return kErrInvalidArgument;
  if (type_ != XOQType::kDirectory) return kErrNotDirectory;
  std::string_view n = name;
  if (!n.empty() && n.front() == '/') n.remove_prefix(1);
  PathBuf p;
  AppendChildPath(p, n);
  int e = 0;
  {
    Token t;
    ContainingDir dir;
    if (!dir.Open(Root(), p, this, TrimOneSlashView(n)) || ::symlinkat(target.c_str(), dir.fd(), dir.last()) != 0) e = errno;
  }
  if (e != 0) return DecodeError(NewLinkError("symlink", target, p.str(), e));
  // The name without its leading "/", so the entry's path has no "//".
  Result<FilePtr> link = Lookup(std::string(n));
  if (!link.ok()) return link;
  if (SymlinkOwnershipFallback()) {
    // The fallback clears flags of the builder it is given; work on a copy.
    AttributesBuilder b = BuilderFromSetter(attrs);
    if (Error err = ChangeDestFileAttrWithOwnershipFallback(link.value, b)) return err;
    return link;
  }
  Error err = link.value->ChangeAttr(attrs);
  return {link.value, err};
}

Result<std::string> LocalFile::ReadLink() {
  PathBuf p;
  AppendPath(p);
  Result<std::string> r;
  {
    Token t;
    r = syscalls::ReadlinkAtRaw(AT_FDCWD, p.c_str(), p.str());
  }
  if (!r.ok()) return DecodeError(r.err);
  return r;
}

Error LocalFile::Remove() {
  PathBuf p;
  AppendPath(p);
  int e = 0;
  bool rmdir_failed_last = false;
  {
    Token t;
    ContainingDir dir;
    if (!dir.Open(Root(), p, root_ ? nullptr : parent_.get(), name_)) {
      e = errno;
    } else {
      // Try the likely call first: the kind is known, and the other call is
      // only a fallback for an entry that changed kind.
      const bool is_dir = type_ == XOQType::kDirectory;
      if (::unlinkat(dir.fd(), dir.last(), is_dir ? AT_REMOVEDIR : 0) != 0) {
        int first = errno;
        if (::unlinkat(dir.fd(), dir.last(), is_dir ? 0 : AT_REMOVEDIR) != 0) {
          int second = errno;
          int unlink_errno = is_dir ? second : first;
          int rmdir_errno = is_dir ? first : second;
          e = rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno;
          rmdir_failed_last = e == rmdir_errno && rmdir_errno != ENOTDIR;
        }
      }
    }
  }
  if (e == 0) return nullptr;
  return DecodeError(NewPathError(rmdir_failed_last ? "rmdir" : "unlink", p.str(), e));
}

namespace {

// What ChangeAttr compares the asked attributes with: the kept record's
// values, or those of a fresh lstat, read without building a record (a walk
// hands over entries that keep none, and ChangeAttr runs for each of them).
struct CurrentAttrs {
  std::string_view uid, gid;
  uint32_t mode = 0;
  uint64_t size = 0;
  Timespec atime, mtime;
  // Backing of uid and gid when they come from a stat.
  char uid_buf[12], gid_buf[12];

  CurrentAttrs() = default;
  CurrentAttrs(const CurrentAttrs&) = delete;
  CurrentAttrs& operator=(const CurrentAttrs&) = delete;

  void From(const FileAttributes& a) {
    uid = a.UID();
    gid = a.GID();
    mode = a.Mode();
    size = a.Size();
    atime = a.AccessTime();
    mtime = a.ModTime();
  }
  // The same texts and values as AttributesFromStat gives.
  void From(const struct stat& st) {
    uid = Decimal(st.st_uid, uid_buf);
    gid = Decimal(st.st_gid, gid_buf);
    mode = ModeWordFromOs(st.st_mode);
    size = static_cast<uint64_t>(st.st_size);
    atime = Timespec{st.st_atim.tv_sec, st.st_atim.tv_nsec};
    mtime = Timespec{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }

 private:
  static std::string_view Decimal(uint32_t v, char (&buf)[12]) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string_view(buf, static_cast<std::size_t>(end - buf));
  }
};

}  // namespace

Error LocalFile::ChangeAttr(const FileAttributesSetter& attrs) {
  // While the holding directory is being read, every call below works
  // relative to its descriptor, taken once (a walk of a flat directory makes
  // these calls for all its entries at once), and the entry's path is built
  // only for a message.
  std::shared_ptr<OpenDirHandle> in_dir = root_ ? nullptr : parent_->OpenDir();
  if (!IsPlainName(name_)) in_dir = nullptr;
  // While the file is open, its descriptor serves every call.
  std::shared_ptr<OpenFileDescriptor> open = OpenFile();
  std::shared_lock<std::shared_mutex> open_lock;
  int own = -1;
  if (open) {
    open_lock = std::shared_lock<std::shared_mutex>(open->mu);
    own = open->fd;
  }
  PathBuf p;
  auto path = [&]() -> const PathBuf& {
    if (p.size() == 0) AppendPath(p);
    return p;
  };
  // One token, taken at the first call, serves all of them: a change
  // usually makes two calls (the read and the change), and every take and
  // give-back is an atomic step on the one counter all tasks share.
  std::optional<Token> token;
  auto hold_token = [&] {
    if (!token) token.emplace();
  };

  const bool times_asked = attrs.HasAccessTime() || attrs.HasModTime();
  // Whether st holds every field, so that it may be kept as the record.
  bool full_stat = true;
  CurrentAttrs cur;
  AttributesPtr kept = KeptAttributes();
  struct stat st;
  const bool fresh = kept == nullptr;
  if (kept) {
    cur.From(*kept);
  } else {
    int r;
    {
      hold_token();
      if (own >= 0) {
        r = StatOpenFile(own, times_asked, &st);
        full_stat = times_asked;
      } else {
        r = in_dir ? ::fstatat(in_dir->fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) : ::lstat(path().c_str(), &st);
      }
    }
    if (r != 0) return kErrNoAttributes;
    cur.From(st);
  }
  const TreeRoot& root = Root();
  bool changed = false;
  // After a change the entry is read afresh when next asked, rather than
  // here for every entry or from a record patched here: the kernel changes
  // more than was asked (set-id bits go with a new owner, the change time
  // with anything), and another process may have changed what was not
  // asked. That holds too when a later step fails.
  struct DropWhenChanged {
    LocalFile* entry;
    const bool& changed;
    ~DropWhenChanged() {
      if (changed) entry->DropAttributes();
    }
  } drop_when_changed{this, changed};

  // Size first: a truncate after a change to a read-only mode would be
  // refused for an owner who is not root.
  if (type_ == XOQType::kRegular && attrs.HasSize() && attrs.Size() != cur.size) {
    int e = 0;
    if (own >= 0 && open->writable) {
      hold_token();
      if (::ftruncate(own, static_cast<off_t>(attrs.Size())) != 0) e = errno;
    } else {
      hold_token();
      int fd = OpenBeneath(root, path().view(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
      if (fd < 0) {
        e = errno;
      } else {
        if (::ftruncate(fd, static_cast<off_t>(attrs.Size())) != 0) e = errno;
        ::close(fd);
      }
    }
    if (e != 0) return Errorf("Error in truncate: {}", Wrap(NewPathError("truncate", path().str(), e)));
    changed = true;
  }

  ContainingDir dir;
  bool dir_open = false;
  auto open_dir = [&]() -> int {
    if (dir_open || own >= 0) return 0;
    // Once a directory has been read to the end its descriptor goes, while
    // the batches of its last entries are still being worked on (a walk of
    // 1000 x 1000 entries met that for a quarter of them): they share one
    // descriptor opened again rather than each opening the directory for a
    // single call.
    if (!in_dir && !root_ && IsPlainName(name_)) in_dir = parent_->OpenDirForEntries();
    if (in_dir) {
      dir.OpenIn(*in_dir, name_);
    } else if (!dir.Open(root, path())) {
      return errno;
    }
    dir_open = true;
    return 0;
  };

  // Owner and group before the mode: the kernel clears set-user-id and
  // set-group-id on an ownership change. Only the ids asked go to the call
  // (the other as -1, no change): the kept ones may be out of date, and
  // writing one back would undo another process's change.
  uint32_t uid = 0, gid = 0;
  const bool uid_given = attrs.HasUID() && ParseId(attrs.UID(), &uid);
  const bool gid_given = attrs.HasGID() && ParseId(attrs.GID(), &gid);
  bool owner_changed = false;
  if ((uid_given && attrs.UID() != cur.uid) || (gid_given && attrs.GID() != cur.gid)) {
    int e = 0;
    {
      hold_token();
      e = open_dir();
      const uid_t u = uid_given ? static_cast<uid_t>(uid) : static_cast<uid_t>(-1);
      const gid_t g = gid_given ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1);
      if (e == 0 && (own >= 0 ? ::fchown(own, u, g) : ::fchownat(dir.fd(), dir.last(), u, g, AT_SYMLINK_NOFOLLOW)) != 0) {
        e = errno;
      }
    }
    if (e != 0) {
      if (e == EROFS) return kErrReadOnly;
      return Errorf("Error in change owner: {}", Wrap(NewPathError("lchown", path().str(), e)));
    }
    owner_changed = true;
    changed = true;
  }

  // A link has no mode of its own on Linux; its target must not change.
  // After an ownership change the kept mode no longer tells whether set-id
  // bits are still there, so a mode that holds them is applied regardless.
  const bool set_id_asked = attrs.HasMode() && (attrs.Mode() & (mode::kSetuid | mode::kSetgid)) != 0;
  if (type_ != XOQType::kSymlink && attrs.HasMode() &&
      (attrs.Mode() != cur.mode || (owner_changed && set_id_asked))) {
    int e = 0;
    {
      hold_token();
      e = open_dir();
      const mode_t m = OsPermissionsFromModeWord(attrs.Mode());
      if (e == 0 && (own >= 0 ? ::fchmod(own, m) : ChmodNoFollow(dir.fd(), dir.last(), m)) != 0) e = errno;
    }
    if (e != 0) return DecodeError(NewPathError("chmod", path().str(), e));
    changed = true;
  }

  if ((attrs.HasAccessTime() || attrs.HasModTime()) &&
      (attrs.AccessTime() != cur.atime || attrs.ModTime() != cur.mtime)) {
    Timespec at = attrs.HasAccessTime() ? attrs.AccessTime() : cur.atime;
    Timespec mt = attrs.HasModTime() ? attrs.ModTime() : cur.mtime;
    struct timespec ts[2];
    ts[0].tv_sec = at.sec;
    ts[0].tv_nsec = at.nsec;
    ts[1].tv_sec = mt.sec;
    ts[1].tv_nsec = mt.nsec;
    int e = 0;
    {
      hold_token();
      e = open_dir();
      if (e == 0 && (own >= 0 ? ::futimens(own, ts) : ::utimensat(dir.fd(), dir.last(), ts, AT_SYMLINK_NOFOLLOW)) != 0) {
        e = errno;
      }
    }
    if (e != 0) return Errorf("Error in change time: {}", Wrap(NewPathError("utimensat", path().str(), e)));
    changed = true;
  }

  // Unchanged, the attributes just read still hold.
  if (!changed && fresh && full_stat && CacheAttributes()) StoreAttributes(AttributesFromStat(st, type_));
  return nullptr;
}

std::shared_ptr<CopiableFile> LocalFile::CopyWithoutAttrs() {
  if (root_) return std::make_shared<LocalFile>(root_->path, type_, read_only_, nullptr);
  auto parent = std::static_pointer_cast<LocalFile>(parent_->CopyWithoutAttrs());
  return std::make_shared<LocalFile>(std::move(parent), name_, type_, read_only_, nullptr);
}

}  // namespace xoq::local

#include "pkgs/xoqcore/local/local_dir_iter.h"
#include "pkgs/xoqcore/local/local_session.h"

namespace xoq::local {

Result<FileIOSessionPtr> LocalFile::Open(XOQFlag flag) { return OpenLocalFile(Self(), flag); }

Result<ReadDirIterPtr> LocalFile::ReadDirectory() { return OpenLocalDirectory(Self()); }

}  // namespace xoq::local
