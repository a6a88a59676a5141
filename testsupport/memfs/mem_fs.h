// An in-memory FileSystem for tests: a tree built from a compact description,
// scripted failures and delays per path, and counters of calls and of peak
// concurrency.
//
// Paths are absolute inside the file system ("/" is its root). Entries made
// by a directory read report the directory object that was read as their
// Parent, as the real backends do. Directory reads list names in byte order.
// Every operation is safe for concurrent use.
#ifndef TESTSUPPORT_MEMFS_MEM_FS_H_
#define TESTSUPPORT_MEMFS_MEM_FS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::testsupport {

// Failures and delays scripted for one path.
struct Fault {
  // ReadDirectory (of a directory) or Open (of a file) fails with open_err,
  // once open_fail_after opens of that path have succeeded.
  Error open_err{};
  int open_fail_after = 0;
  // A directory reading fails with read_err at the Next that would hand out
  // the entry at index read_fail_at (the entries before it are handed out by
  // earlier Nexts). The failure repeats on every later Next, and HasNext
  // stays true: a directory that keeps failing. Only readings after the
  // first read_fail_after ones fail.
  Error read_err{};
  int read_fail_at = 0;
  int read_fail_after = 0;
  // Per-entry errors returned beside the batch by Next number
  // entry_errors_at (0 = first) of each reading.
  std::vector<Error> entry_errors{};
  int entry_errors_at = 0;
  // Attributes of the entry fail with it.
  Error attr_err{};
  // Remove of the entry fails with it (the entry stays).
  Error remove_err{};
  // Data of an open file: a read that reaches offset data_fail_at fails
  // with data_err; every write fails with write_err.
  Error data_err{};
  int64_t data_fail_at = 0;
  Error write_err{};
  // Close of an open file fails with close_err (it is closed all the same).
  Error close_err{};
  // Delay, in microseconds, of each ReadAt and WriteAt of an open file.
  int data_delay_us = 0;
  // Delays, in microseconds, of each ReadDirectory/Open and of each Next.
  int open_delay_us = 0;
  int next_delay_us = 0;
};

// Call counts and concurrency peaks. Read them with load().
struct Counters {
  std::atomic<int64_t> get_file{0};
  std::atomic<int64_t> read_directory{0};  // calls, failed ones included
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> entries_listed{0};
  std::atomic<int64_t> lookup{0};
  std::atomic<int64_t> attributes{0};
  std::atomic<int64_t> open{0};
  std::atomic<int64_t> iter_close{0};  // Close calls of iterators
  // Directory iterators holding their "open directory" unit now / at most.
  std::atomic<int> open_iters{0};
  std::atomic<int> peak_open_iters{0};
  // Iterators destroyed while still holding their unit (neither read to the
  // end nor closed): a reader that abandoned them without Close.
  std::atomic<int> leaked_iters{0};
  // Next calls in progress now / at most.
  std::atomic<int> active_next{0};
  std::atomic<int> peak_active_next{0};
  // Open file sessions now.
  std::atomic<int> open_sessions{0};
  // ReadAt calls in progress now / at most.
  std::atomic<int> active_reads{0};
  std::atomic<int> peak_active_reads{0};
};

class MemFs final : public FileSystem {
 public:
  // A new empty file system whose root "/" is a directory.
  static std::shared_ptr<MemFs> New(FsType type = kLocalFS);
  explicit MemFs(FsType type);

  // Adds the entries of a tree description (testsupport/tree/
  // tree_description.h: the same text BuildTree writes on disk); parent
  // directories are made as needed, paths may omit the leading "/":
  //   "a/b/ a/f=text a/l->target a/h=>a/f a/p| s[socket] c[char=1:3]"
  //   "d/[0700,65534:65534] old=x[age=2y] 'sp ace' suid[4755]"
  // Hard links share the entry (and raise its link count); ages count back
  // from now; devices keep no numbers. A mistake in the text is a
  // programming error (it panics with the message).
  void Add(const std::string& description);
  void AddDir(const std::string& path);
  void AddFile(const std::string& path, const std::string& data = "");
  void AddSymlink(const std::string& path, const std::string& target);
  // Makes dirs directories below path (breadth first, fanout per directory)
  // and files_per_dir regular files in each of them and in path itself.
  // Returns the number of entries made.
  uint64_t AddTree(const std::string& path, uint64_t dirs, int fanout, int files_per_dir);

  // Replaces the faults of path.
  void SetFault(const std::string& path, Fault fault);
  // Adds an entry of any kind (devices, sockets, ...).
  void AddNode(const std::string& path, XOQType type);
  // Permission bits and owner of an existing entry.
  void SetPerm(const std::string& path, uint32_t perm);
  void SetOwner(const std::string& path, const std::string& uid, const std::string& gid);
  // Data of a regular file, or the target of a link ("" when missing).
  std::string Data(const std::string& path);
  bool Exists(const std::string& path);
  // Config values set through SetConfigKey (true when never set).
  bool ConfigValue(FileSystemConfigKey key);

  Counters& counters() { return counters_; }

  // FileSystem.
  DirCompressorPtr GetDirInflator() override;
  Result<FilePtr> GetFile(const std::string& path) override;
  FileSystemLimits GetFileSystemLimits() override;
  FsType GetType() override { return type_; }
  void SetConfigKey(FileSystemConfigKey key, bool value) override;

  // Implementation details shared with the entries.
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct Node {
    XOQType type = XOQType::kRegular;
    uint32_t perm = 0644;
    std::string uid = "0", gid = "0";
    Timespec mtime, atime, ctime;
    uint64_t id = 0;
    uint64_t nlink = 1;
    std::string data;    // file data, or link target
    std::map<std::string, NodePtr> children;
    Fault fault;
    int opens = 0;       // successful opens so far
    int readings = 0;    // directory readings started so far
  };
  // Changes anything of an existing entry (times, link count, ...) under the
  // file system's lock. False when path is missing.
  bool Modify(const std::string& path, const std::function<void(Node&)>& change);
  std::mutex& mu() { return mu_; }
  NodePtr NewNode(XOQType type);
  // The node at path; null when missing. REQUIRES: mu() held.
  NodePtr FindLocked(const std::string& path);

 private:
  NodePtr MakeLocked(const std::string& path, XOQType type);

  const FsType type_;
  std::mutex mu_;
  NodePtr root_;
  uint64_t next_id_ = 2;
  std::map<uint64_t, bool> config_;
  Counters counters_;
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_MEMFS_MEM_FS_H_
