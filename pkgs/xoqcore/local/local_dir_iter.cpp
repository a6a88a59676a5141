/*
 * Opens a directory and hands out its entries in batches, parsing the kernel's raw getdents64
 * records. OpenLocalDirectory takes an open-file unit, opens the directory and gives both to a
 * shared handle, which the iterator reads from. Next pulls records through ReadRecord, either
 * straight into the batch or, after PreferInodeOrder, through a window that FillAhead sorts by
 * inode number. Reaching the end releases dir_ and the handle at once, while entries already read
 * ahead can still be delivered; HasNext therefore looks at both.
 */
#include "pkgs/xoqcore/local/local_dir_iter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/thread_block_cache.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/stat_attrs.h"
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

namespace xoq::local {

namespace {

std::atomic<bool> g_force_unknown{false};
std::atomic<std::size_t> g_inode_window{0};

// Layout of a linux_dirent64 record: inode number at 0, offset at 8, record length at 16, type at
// 18, then the name, ended by a zero byte.
constexpr std::size_t kRecLenOffset = 16;
constexpr std::size_t kTypeOffset = 18;
constexpr std::size_t kNameOffset = 19;
constexpr std::size_t kMaxName = 256;

}  // namespace

void SetForceUnknownDirentTypeForTest(bool on) { g_force_unknown.store(on); }
void SetInodeOrderWindowForTest(std::size_t entries) { g_inode_window.store(entries); }

void LocalReadDirIter::PreferInodeOrder() {
  std::size_t test_window = g_inode_window.load(std::memory_order_relaxed);
  inode_window_ = test_window > 0 ? test_window : kInodeOrderWindow;
}

LocalReadDirIter::LocalReadDirIter(std::shared_ptr<LocalFile> dir, std::shared_ptr<OpenDirHandle> handle)
    : dir_(std::move(dir)), buf_(new char[kDirBufferSize]), handle_(std::move(handle)) {}

LocalReadDirIter::~LocalReadDirIter() { Close(); }

void LocalReadDirIter::Release() {
  dir_.reset();
  handle_.reset();
}

void LocalReadDirIter::Close() {
  Release();
  ahead_.clear();
  ahead_next_ = 0;
}

LocalReadDirIter::Read LocalReadDirIter::ReadRecord(std::shared_ptr<LocalFile>* out, uint64_t* ino, Error* err) {
  const bool force_unknown = g_force_unknown.load(std::memory_order_relaxed);
  if (!dir_) return Read::kEnd;
  if (buf_index_ >= buf_size_) {
    long got = ::syscall(SYS_getdents64, handle_->fd, buf_.get(), kDirReadSize);
    if (got < 0) {
      int e = errno;
      *err = DecodeError(NewPathError("getdents64", dir_->Path(), e));
      // A failure keeps the directory, so HasNext stays true; the caller has to stop on the error.
      return Read::kFailed;
    }
    if (got == 0) {
      Release();
      return Read::kEnd;
    }
    buf_size_ = static_cast<std::size_t>(got);
    buf_index_ = 0;
  }
  const char* rec = buf_.get() + buf_index_;
  uint16_t reclen;
  std::memcpy(&reclen, rec + kRecLenOffset, sizeof(reclen));
  if (reclen <= kNameOffset || buf_index_ + reclen > buf_size_) {
    // A record the kernel never writes; stop rather than read past it.
    *err = DecodeError(NewPathError("getdents64", dir_->Path(), EIO));
    return Read::kFailed;
  }
  // Advanced before the entry is judged, so a skipped record is not met again.
  buf_index_ += reclen;
  unsigned char d_type = static_cast<unsigned char>(rec[kTypeOffset]);
  std::size_t limit = reclen - kNameOffset;
  if (limit > kMaxName) limit = kMaxName;
  const char* name = rec + kNameOffset;
  // Records are padded to a multiple of eight, so the length comes from the zero byte: "file" has
  // a record of 24, a limit of 5 and a name_len of 4.
  std::size_t name_len = strnlen(name, limit);
  if ((name_len == 1 && name[0] == '.') || (name_len == 2 && name[0] == '.' && name[1] == '.')) {
    return Read::kSkipped;
  }

  bool known;
  XOQType type = TypeFromDirent(force_unknown ? 0 : d_type, &known);
  std::string child_name(name, name_len);
  if (!known) {
    struct stat st;
    if (::fstatat(handle_->fd, child_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      // Removed since the directory was read: it is no longer an entry.
      if (e == ENOENT) return Read::kSkipped;
      // The full path is built only for the error; a parent of "/" already ends in a slash.
      PathBuf p;
      dir_->AppendPath(p);
      if (p.view() != "/") p.Append('/');
      p.Append(child_name);
      *err = NewPathError("lstat", p.str(), e);
      return Read::kFailed;
    }
    type = TypeFromOs(st.st_mode);
  }
  std::memcpy(ino, rec, sizeof(*ino));
  // Entries are made by the million and mostly dropped on this same
  // thread, a batch later: their memory comes from this thread's cache.
  *out = std::allocate_shared<LocalFile>(ThreadCacheAllocator<LocalFile>(), dir_, std::move(child_name), type,
                                         false, nullptr);
  return Read::kEntry;
}

Error LocalReadDirIter::FillAhead() {
  ahead_.clear();
  ahead_next_ = 0;
  Error err;
  Ahead a;
  while (ahead_.size() < inode_window_) {
    Read r = ReadRecord(&a.file, &a.ino, &err);
    if (r == Read::kEntry) ahead_.push_back(std::move(a));
    if (r == Read::kEnd) break;
    if (r == Read::kFailed) {
      // Entries gathered before the failure are dropped, so the batch carries the error alone.
      ahead_.clear();
      return err;
    }
  }
  // The order holds within one window only: inodes 30, 10, 20 come out as 10, 20, 30, but a later
  // window may start lower again.
  std::sort(ahead_.begin(), ahead_.end(), [](const Ahead& x, const Ahead& y) { return x.ino < y.ino; });
  return nullptr;
}

DirBatch LocalReadDirIter::Next(int n) {
  DirBatch out;
  if (!HasNext()) return out;
  out.files.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  if (inode_window_ > 0) {
    // Refilled only when used up. With 250 entries, the default window and n = 100, the first call
    // reads them all and meets the end; three calls give 100, 100 and 50, then HasNext is false.
    if (ahead_next_ >= ahead_.size()) out.err = FillAhead();
    for (; ahead_next_ < ahead_.size() && out.files.size() < static_cast<std::size_t>(n); ++ahead_next_) {
      out.files.push_back(std::move(ahead_[ahead_next_].file));
    }
    if (ahead_next_ >= ahead_.size()) {
      ahead_.clear();
      ahead_next_ = 0;
    }
    return out;
  }
  // A batch may come back short or empty while HasNext is still true: with records ".", ".." and
  // "a", the first Next(2) yields nothing. Callers have to loop on HasNext, not on the batch size.
  std::shared_ptr<LocalFile> f;
  uint64_t ino;
  // Each pass reads one record, an entry or not.
  for (int pass = 0; pass < n; ++pass) {
    Read r = ReadRecord(&f, &ino, &out.err);
    if (r == Read::kEntry) out.files.push_back(std::move(f));
    if (r == Read::kEnd || r == Read::kFailed) break;
  }
  return out;
}

Result<ReadDirIterPtr> OpenLocalDirectory(const std::shared_ptr<LocalFile>& dir) {
  if (dir->Type() != XOQType::kDirectory) return kErrNotDirectory;
  std::shared_ptr<OpenFileUnits> units = CurrentOpenFileUnits();
  // The unit is taken before the open and must be given back by hand if the open fails; after that
  // the handle holds it.
  units->AcquireForDirectory();
  PathBuf p;
  dir->AppendPath(p);
  int fd;
  int e = 0;
  {
    syscalls::Token t;
    fd = OpenBeneath(dir->Root(), p.view(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    // errno is read before the token's destructor can change it.
    if (fd < 0) e = errno;
  }
  if (fd < 0) {
    units->ReleaseDirectory();
    return DecodeError(NewPathError("open", p.str(), e));
  }
  auto handle = std::make_shared<OpenDirHandle>(fd, std::move(units));
  dir->PublishOpenDir(handle);
  return ReadDirIterPtr(std::make_shared<LocalReadDirIter>(dir, std::move(handle)));
}

}  // namespace xoq::local
