/*
 * Turns path strings and one-byte directory values into entries of the OS backend, and prepares
 * the process's open-file limit for them. NewLocalFileSystem checks and raises the limit, then
 * returns a file system whose GetFile makes one lstat call and wraps the result in a root entry.
 * The directory compressor builds entries from values alone, without a system call, so a directory
 * that is not there shows only when its entry is used. Neither class has fields of its own;
 * SetConfigKey passes the switches on to process-wide state.
 */
#include "pkgs/xoqcore/local/local_file_system.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fs/relative_path.h"
#include "pkgs/xoqcore/local/local_file.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "pkgs/xoqcore/local/stat_attrs.h"
#include "pkgs/xoqcore/local/syscalls/token_pool.h"

namespace xoq::local {

namespace {

class localDirCompressor final : public DirCompressor {
 public:
  Result<std::string> Deflate(const FilePtr& dir) override {
    auto* lf = dynamic_cast<LocalFile*>(dir.get());
    if (!lf) Panic("Deflate of an entry that is not an OS-backend entry");
    return std::string(1, lf->ReadOnly() ? '\x01' : '\x00');
  }

  Result<FilePtr> Inflate(const std::string& path, const std::string& value) override {
    if (value.size() != 1) Panic("Inflate of a value that is not an OS-backend directory value");
    if (HasNul(path)) return kErrInvalidArgument;
    // The path becomes a root as it stands: LocalFile expects one trailing "/" to be gone already,
    // so the caller has to remove it. Any non-zero byte counts as read-only.
    return FilePtr(std::make_shared<LocalFile>(path, XOQType::kDirectory, value[0] != 0, nullptr));
  }

  // Children chained under base, as a directory read makes them: each
  // operation then opens base's root and walks down without following a
  // link (beneath.h), so a component swapped for a link after this call
  // cannot redirect it. The components between base and the last share
  // base's read-only flag; only the last was deflated.
  Result<FilePtr> InflateBelow(const FilePtr& base, const std::string& relative_path,
                               const std::string& value) override {
    if (value.size() != 1) Panic("InflateBelow of a value that is not an OS-backend directory value");
    // An empty path is refused here as well, so parts has at least one element and the last one
    // takes its flag from value.
    if (!IsCleanRelativePath(relative_path)) return kErrInvalidArgument;
    auto cur = std::dynamic_pointer_cast<LocalFile>(base);
    if (!cur) Panic("InflateBelow below an entry that is not an OS-backend entry");
    const std::vector<std::string_view> parts = SplitCleanRelativePath(relative_path);
    // Read before the loop, since cur moves down one level with each step. For "a/b/c" with value
    // "\x01" below a writable base, "a" and "b" get false and "c" gets true.
    const bool base_read_only = cur->ReadOnly();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool read_only = i + 1 == parts.size() ? value[0] != 0 : base_read_only;
      cur = std::make_shared<LocalFile>(std::move(cur), std::string(parts[i]), XOQType::kDirectory, read_only,
                                        nullptr);
    }
    return FilePtr(std::move(cur));
  }
};

class localFileSystem final : public FileSystem {
 public:
  DirCompressorPtr GetDirInflator() override { return NewLocalDirCompressor(); }

  Result<FilePtr> GetFile(const std::string& path) override {
    if (HasNul(path)) return kErrInvalidArgument;
    struct stat st;
    int e = 0;
    {
      syscalls::Token t;
      // errno is copied before the token's destructor runs, which could change it.
      if (::lstat(path.c_str(), &st) != 0) e = errno;
    }
    if (e != 0) {
      // ENOENT goes first: "missing/" also ends in a slash and would otherwise be reported as not
      // a directory.
      if (e == ENOENT) return kErrNotFound;
      // A file where a directory was expected, at the end ("f/") or on the
      // way ("f/x"): the path is not there, as a look-up would say.
      if (e == ENOTDIR || (!path.empty() && path.back() == '/')) return kErrNotDirectory;
      return DecodeError(NewPathError("lstat", path, e));
    }
    std::string p = path;
    // The slash is dropped only after lstat has seen it, because that is how "f/" on a regular
    // file gets refused. The size test keeps "/" whole.
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    XOQType type = TypeFromOs(st.st_mode);
    AttributesPtr fi;
    if (CacheAttributes()) fi = AttributesFromStat(st, type);
    return FilePtr(std::make_shared<LocalFile>(std::move(p), type, false, std::move(fi)));
  }

  FileSystemLimits GetFileSystemLimits() override {
    FileSystemLimits l;
    l.MaxReadChunkSize = 524288;
    l.MaxWriteChunkSize = 524288;
    l.MaxFileSize = 66;  // not a real limit; nothing reads it from this backend
    return l;
  }

  FsType GetType() override { return kLocalFS; }

  void SetConfigKey(FileSystemConfigKey key, bool value) override {
    switch (key) {
      case FileSystemConfigKey::kRefreshAttrsAfterWrite:
        SetRefreshAfterWrite(value);
        return;
      // Accepted without effect; without this case the key would reach the panic below.
      case FileSystemConfigKey::kMkdirExistsOverPermission:
        return;
      case FileSystemConfigKey::kCacheAttributes:
        SetCacheAttributes(value);
        return;
    }
    Panic(fmt::format("Unknown config key - {}", static_cast<uint64_t>(key)));
  }
};

}  // namespace

DirCompressorPtr NewLocalDirCompressor() {
  // Initialized once, on first use, even when several threads arrive together. It has no fields,
  // so every file system can share it.
  static const DirCompressorPtr compressor = std::make_shared<localDirCompressor>();
  return compressor;
}

void SetSymlinkAttributesOwnershipFallback(bool on) { SetSymlinkOwnershipFallback(on); }

Result<FileSystemPtr> NewLocalFileSystem() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return NewSyscallError("getrlimit", errno);
  // Tested before the soft limit is touched, so a refusal leaves the process's limits as they
  // were.
  if (rl.rlim_max < static_cast<rlim_t>(kRequiredOpenFiles)) {
    return Errorf(
        "The hard limit of open file descriptors is {}. XOQ requires at least {} to work seamlessly with the os "
        "backend.",
        static_cast<uint64_t>(rl.rlim_max), kRequiredOpenFiles);
  }
  // Raising the soft limit as far as the hard one needs no privilege. With a soft limit of 1000
  // and a hard limit of 8192 the process ends up with 8192 for both; if they are already equal,
  // nothing is logged or set.
  if (rl.rlim_cur < rl.rlim_max) {
    debuglog::Logf("Changing the RLIMIT_NOFILE from {} to {}.", static_cast<uint64_t>(rl.rlim_cur),
                   static_cast<uint64_t>(rl.rlim_max));
    rl.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return NewSyscallError("setrlimit", errno);
  }
  return FileSystemPtr(std::make_shared<localFileSystem>());
}

}  // namespace xoq::local
