#include "pkgs/xoqcore/local/local_dir_iter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

constexpr std::size_t kRecLenOffset = 16;
constexpr std::size_t kTypeOffset = 18;
constexpr std::size_t kNameOffset = 19;
constexpr std::size_t kMaxName = 256;

}  // namespace

void SetForceUnknownDirentTypeForTest(bool on) { g_force_unknown.store(on); }

LocalReadDirIter::LocalReadDirIter(std::shared_ptr<LocalFile> dir, std::shared_ptr<OpenDirHandle> handle)
    : dir_(std::move(dir)), buf_(new char[kDirBufferSize]), handle_(std::move(handle)) {}

LocalReadDirIter::~LocalReadDirIter() { Close(); }

void LocalReadDirIter::Close() {
  dir_.reset();
  handle_.reset();
}

DirBatch LocalReadDirIter::Next(int n) {
  DirBatch out;
  if (!dir_) return out;
  out.files.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  const bool force_unknown = g_force_unknown.load(std::memory_order_relaxed);
  for (int pass = 0; pass < n; ++pass) {
    if (buf_index_ >= buf_size_) {
      long got = ::syscall(SYS_getdents64, handle_->fd, buf_.get(), kDirReadSize);
      if (got < 0) {
        int e = errno;
        out.err = DecodeError(NewPathError("getdents64", dir_->Path(), e));
        return out;
      }
      if (got == 0) {
        Close();
        break;
      }
      buf_size_ = static_cast<std::size_t>(got);
      buf_index_ = 0;
    }
    const char* rec = buf_.get() + buf_index_;
    uint16_t reclen;
    std::memcpy(&reclen, rec + kRecLenOffset, sizeof(reclen));
    if (reclen <= kNameOffset || buf_index_ + reclen > buf_size_) {
      // A record the kernel never writes; stop rather than read past it.
      out.err = DecodeError(NewPathError("getdents64", dir_->Path(), EIO));
      return out;
    }
    buf_index_ += reclen;
    unsigned char d_type = static_cast<unsigned char>(rec[kTypeOffset]);
    std::size_t limit = reclen - kNameOffset;
    if (limit > kMaxName) limit = kMaxName;
    const char* name = rec + kNameOffset;
    std::size_t name_len = strnlen(name, limit);
    if ((name_len == 1 && name[0] == '.') || (name_len == 2 && name[0] == '.' && name[1] == '.')) continue;

    bool known;
    XOQType type = TypeFromDirent(force_unknown ? 0 : d_type, &known);
    std::string child_name(name, name_len);
    if (!known) {
      struct stat st;
      if (::fstatat(handle_->fd, child_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        // Removed since the directory was read: it is no longer an entry.
        if (e == ENOENT) continue;
        PathBuf p;
        dir_->AppendPath(p);
        if (p.view() != "/") p.Append('/');
        p.Append(child_name);
        out.err = NewPathError("lstat", p.str(), e);
        return out;
      }
      type = TypeFromOs(st.st_mode);
    }
    // Entries are made by the million and mostly dropped on this same
    // thread, a batch later: their memory comes from this thread's cache.
    out.files.push_back(std::allocate_shared<LocalFile>(ThreadCacheAllocator<LocalFile>(), dir_,
                                                        std::move(child_name), type, false, nullptr));
  }
  return out;
}

Result<ReadDirIterPtr> OpenLocalDirectory(const std::shared_ptr<LocalFile>& dir) {
  if (dir->Type() != XOQType::kDirectory) return kErrNotDirectory;
  std::shared_ptr<OpenFileUnits> units = CurrentOpenFileUnits();
  units->AcquireForDirectory();
  PathBuf p;
  dir->AppendPath(p);
  int fd;
  int e = 0;
  {
    syscalls::Token t;
    fd = OpenBeneath(dir->Root(), p.view(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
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
