#include "pkgs/xoqcore/local/local_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/open_dir_handle.h"
#include "pkgs/xoqcore/local/stat_attrs.h"
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

namespace xoq::local {

LocalFileIOSession::LocalFileIOSession(std::shared_ptr<LocalFile> lf, std::unique_ptr<syscalls::FileHandle> handle,
                                       XOQFlag flag, std::shared_ptr<OpenFileUnits> units,
                                       std::shared_ptr<OpenFileDescriptor> desc)
    : lf_(std::move(lf)), handle_(std::move(handle)), flag_(flag), units_(std::move(units)), desc_(std::move(desc)) {
  if (!desc_) {
    desc_ = std::make_shared<OpenFileDescriptor>(handle_->Fd(), CanWrite());
    lf_->PublishOpenFile(desc_);
  }
}

LocalFileIOSession::~LocalFileIOSession() {
  // A session dropped without Close still gives back what it holds.
  if (units_) Close();
}

Error LocalFileIOSession::Close() {
  if (!units_) return kErrClosedFile;
  if (reserved_.load(std::memory_order_relaxed)) {
    // Blocks reserved past what was written go back: the same size given
    // again frees everything beyond the end of the file.
    syscalls::Token t;
    struct stat st;
    if (::fstat(handle_->Fd(), &st) == 0) (void)::ftruncate(handle_->Fd(), st.st_size);
  }
  {
    // No attribute change uses the number from here on.
    std::unique_lock<std::shared_mutex> lock(desc_->mu);
    desc_->fd = -1;
  }
  Error err = handle_->Close();
  units_->ReleaseFile();
  units_.reset();
  return err;
}

Result<std::size_t> LocalFileIOSession::ReadAt(char* buf, std::size_t len, int64_t offset) {
  if (!CanRead()) return {0, kErrNotAllowed};
  lf_->DropAttributes();
  Result<std::size_t> r = handle_->ReadAt(buf, len, offset);
  if (r.err) return {r.value, Errorf("Error: ReadData, reading from {}: {}", lf_->Path(), Wrap(r.err))};
  return r;
}

Result<std::size_t> LocalFileIOSession::Read(char* buf, std::size_t len) {
  if (!CanRead()) return {0, kErrNotAllowed};
  lf_->DropAttributes();
  Result<std::size_t> r = handle_->Read(buf, len);
  if (r.err && r.err != kErrEOF) {
    return {r.value, Errorf("Error: ReadData, reading from {}: {}", lf_->Path(), Wrap(r.err))};
  }
  return r;
}

AttributesPtr LocalFileIOSession::OpenFileAttributes() {
  if (!units_) return nullptr;
  struct stat st;
  {
    syscalls::Token t;
    if (::fstat(handle_->Fd(), &st) != 0) return nullptr;
  }
  return AttributesFromStat(st, XOQType::kRegular);
}

void LocalFileIOSession::ReserveAhead(int64_t offset, int64_t len) {
  if (!CanWrite() || len <= 0) return;
  int r;
  {
    syscalls::Token t;
    r = ::fallocate(handle_->Fd(), FALLOC_FL_KEEP_SIZE, offset, len);
  }
  if (r == 0) reserved_.store(true, std::memory_order_relaxed);
}

Result<int64_t> LocalFileIOSession::SeekForward(int64_t count) { return handle_->Seek(count, SEEK_CUR); }

Result<std::size_t> LocalFileIOSession::WriteAt(const char* buf, std::size_t len, int64_t offset) {
  if (!CanWrite()) return {0, kErrNotAllowed};
  Result<std::size_t> r = handle_->WriteAt(buf, len, offset);
  if (r.err) {
    return {r.value, Errorf("Error: WriteData, writing to {}: {}", lf_->Path(), Wrap(DecodeError(r.err)))};
  }
  if (RefreshAfterWrite()) {
    Result<AttributesPtr> a;
    {
      std::lock_guard<std::mutex> lock(refresh_mu_);
      a = lf_->ReloadAttributes();
    }
    if (a.err) {
      return {r.value, Errorf("Error: update file info after writedata to {}: {}\n", lf_->Path(), Wrap(a.err))};
    }
  }
  return r;
}

FileIOSession::RangeCopy LocalFileIOSession::CopyRangeTo(FileIOSession& dst, int64_t offset, std::size_t len) {
  RangeCopy rc;
  auto* d = dynamic_cast<LocalFileIOSession*>(&dst);
  if (d == nullptr || !CanRead() || !d->CanWrite() || no_range_copy_.load(std::memory_order_relaxed)) return rc;
  lf_->DropAttributes();
  while (rc.copied < len) {
    loff_t in = offset + static_cast<loff_t>(rc.copied);
    loff_t out = in;
    ssize_t n;
    {
      syscalls::Token t;
      n = ::copy_file_range(handle_->Fd(), &in, d->handle_->Fd(), &out, len - rc.copied, 0);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kinds of refusal that hold for every later range too; any other
      // failure is left to the caller's read or write to meet and report.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        no_range_copy_.store(true, std::memory_order_relaxed);
      }
      break;
    }
    if (n == 0) {
      rc.end_of_file = true;
      break;
    }
    rc.copied += static_cast<std::size_t>(n);
  }
  if (rc.copied > 0 && RefreshAfterWrite()) {
    Result<AttributesPtr> a;
    {
      std::lock_guard<std::mutex> lock(d->refresh_mu_);
      a = d->lf_->ReloadAttributes();
    }
    if (a.err) rc.err = Errorf("Error: update file info after writedata to {}: {}\n", d->lf_->Path(), Wrap(a.err));
  }
  return rc;
}

Result<FileIOSessionPtr> OpenLocalFile(const std::shared_ptr<LocalFile>& lf, XOQFlag flag) {
  std::shared_ptr<OpenFileUnits> units = CurrentOpenFileUnits();
  if (lf->Type() != XOQType::kRegular) return kErrNotRegular;
  if (!TakeReservedFileUnit(*units)) units->AcquireForFile();
  PathBuf p;
  lf->AppendPath(p);
  // While the holding directory is being read, the file is opened relative
  // to that directory's descriptor by its one name, which O_NOFOLLOW keeps
  // from being a link (ELOOP, as the whole path's open refuses it): the
  // kernel resolves one name instead of the whole path. This is the
  // containment the attribute reads and changes accept when they borrow
  // the descriptor (see OpenDirHandle): it was opened without following
  // links below the root, and it stays the directory that was read even
  // when that is renamed meanwhile.
  std::shared_ptr<OpenDirHandle> in_dir = lf->HoldingDir();
  int fd;
  int e = 0;
  {
    syscalls::Token t;
    // O_NONBLOCK keeps an entry swapped for a pipe or a device from
    // blocking the open; it is cleared again for the data calls. The
    // status flags F_SETFL sets are the open's own, so they are given as
    // they were, without asking for them first (a call per open saved).
    const int open_flags = static_cast<int>(flag) | O_NOFOLLOW | O_NOCTTY;
    if (in_dir) {
      do {
        fd = ::openat(in_dir->fd, lf->Name().c_str(), open_flags | O_NONBLOCK | O_CLOEXEC, 0775);
      } while (fd < 0 && errno == EINTR);
    } else {
      fd = OpenBeneath(lf->Root(), p.view(), open_flags | O_NONBLOCK, 0775);
    }
    if (fd < 0) {
      e = errno;
    } else {
      ::fcntl(fd, F_SETFL, open_flags);
    }
  }
  if (fd < 0) {
    units->ReleaseFile();
    return NewPathError("open", p.str(), e);
  }
  auto handle = syscalls::NewTokenFileHandle(syscalls::NewRawFileHandle(fd, p.str()));
  return FileIOSessionPtr(std::make_shared<LocalFileIOSession>(lf, std::move(handle), flag, std::move(units)));
}

}  // namespace xoq::local
