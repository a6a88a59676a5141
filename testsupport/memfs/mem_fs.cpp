/*
 * Keeps a whole file system in memory as a tree of shared nodes, with scripted faults, delays and
 * counters for tests. Entries are light handles that pair a node with a name and path; sessions
 * and directory iterators hold the node or a snapshot of children, so they outlive a removal. One
 * mutex in the file system guards the tree and node contents, and functions with a Locked suffix
 * in MemFs need it held already. Scripted delays are slept without that mutex, so operations can
 * overlap, and the peak counters record how far they did.
 */
#include "testsupport/memfs/mem_fs.h"

#include <algorithm>
#include <ctime>
#include <cstring>
#include <deque>
#include <sstream>
#include <thread>
#include <utility>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fs/relative_path.h"
#include "testsupport/tree/tree_description.h"

namespace xoq::testsupport {

namespace {

// Drops empty and "." components, so "/a//./b/" gives "a" and "b". A ".." is kept as an ordinary
// name and never climbs.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty() && cur != ".") out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty() && cur != ".") out.push_back(cur);
  return out;
}

// The root already ends in a slash, so "/" and "a" give "/a" rather than "//a".
std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Gives one absolute spelling for a path: "a//b/" becomes "/a/b", and an empty path becomes "/".
std::string Clean(const std::string& path) {
  std::string out;
  for (const std::string& e : Split(path)) out += "/" + e;
  return out.empty() ? "/" : out;
}

void Sleep(int us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Raises the running count and lifts the peak to it if higher. A failed exchange reloads p, so the
// loop ends once another thread has stored a peak at least as large. The caller must lower the
// running count itself.
void Peak(std::atomic<int>& now, std::atomic<int>& peak) {
  int v = now.fetch_add(1) + 1;
  int p = peak.load();
  while (v > p && !peak.compare_exchange_weak(p, v)) {
  }
}

// These bits are added to the permissions in Attributes. A character device carries two bits and a
// block device only the device bit; a regular file adds none.
uint32_t KindBits(XOQType t) {
  switch (t) {
    case XOQType::kDirectory: return mode::kDir;
    case XOQType::kSymlink: return mode::kSymlink;
    case XOQType::kNamedPipe: return mode::kNamedPipe;
    case XOQType::kSocket: return mode::kSocket;
    case XOQType::kCharacter: return mode::kDevice | mode::kCharDevice;
    case XOQType::kBlock: return mode::kDevice;
    default: return 0;
  }
}

class MemEntry;

// One open file.
class MemSession final : public FileIOSession {
 public:
  MemSession(std::shared_ptr<MemFs> fs, MemFs::NodePtr node) : fs_(std::move(fs)), node_(std::move(node)) {
    fs_->counters().open_sessions.fetch_add(1);
  }
  ~MemSession() override { Close(); }

  // The exchange lets only the first call lower open_sessions, and the destructor calls this too,
  // so a dropped session is still counted out. The session is closed even when close_err is
  // returned. It locks the file system mutex, so a session must not be destroyed by code that
  // holds that mutex.
  Error Close() override {
    if (closed_.exchange(true)) return kErrClosedFile;
    fs_->counters().open_sessions.fetch_sub(1);
    std::lock_guard<std::mutex> lock(fs_->mu());
    return node_->fault.close_err;
  }
  // Read and SeekForward move pos_, a plain field without a lock, so sequential use of one session
  // belongs on one thread. ReadAt leaves the position alone.
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    Result<std::size_t> r = ReadAt(buf, len, pos_);
    if (r.value > 0) pos_ += static_cast<int64_t>(r.value);
    return r;
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) override {
    if (closed_) return Result<std::size_t>(kErrClosedFile);
    if (offset < 0) return Result<std::size_t>(kErrInvalidArgument);
    // The argument checks come before this point so that an early return cannot leave active_reads
    // raised.
    Counters& c = fs_->counters();
    Peak(c.active_reads, c.peak_active_reads);
    Sleep(DataDelay());
    Result<std::size_t> r = ReadAtLocked(buf, len, offset);
    c.active_reads.fetch_sub(1);
    return r;
  }
  Result<int64_t> SeekForward(int64_t count) override {
    if (closed_) return Result<int64_t>(kErrClosedFile);
    if (count < 0) return Result<int64_t>(kErrInvalidArgument);
    pos_ += count;
    return Result<int64_t>(pos_);
  }
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override {
    if (closed_) return Result<std::size_t>(kErrClosedFile);
    if (offset < 0) return Result<std::size_t>(kErrInvalidArgument);
    Sleep(DataDelay());
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->fault.write_err) return Result<std::size_t>(0, node_->fault.write_err);
    std::string& d = node_->data;
    // Writing past the end fills the gap with zero bytes: with 3 bytes stored, 2 bytes at offset 5
    // grow the data to 7, and bytes 3 and 4 are zero. A scripted write error returns before the
    // data changes.
    std::size_t end = static_cast<std::size_t>(offset) + len;
    if (d.size() < end) d.resize(end, '\0');
    memcpy(d.data() + offset, buf, len);
    return Result<std::size_t>(len);
  }

 private:
  // Takes the mutex itself, so the caller must not hold it.
  Result<std::size_t> ReadAtLocked(char* buf, std::size_t len, int64_t offset) {
    std::lock_guard<std::mutex> lock(fs_->mu());
    const std::string& d = node_->data;
    const Fault& f = node_->fault;
    // A read crossing the failure point is shortened to end there, and the next one gets the
    // error. With data_fail_at 10, a read of 10 at offset 4 is cut to 6 bytes, and a read at
    // offset 10 fails.
    if (f.data_err && offset + static_cast<int64_t>(len) > f.data_fail_at) {
      if (offset >= f.data_fail_at) return Result<std::size_t>(0, f.data_err);
      len = static_cast<std::size_t>(f.data_fail_at - offset);
    }
    // End of file is reported only when nothing is left: with 10 bytes stored, reading 4 at offset
    // 8 returns 2 without an error, and the following read gets kErrEOF. A read of zero bytes
    // there succeeds.
    if (static_cast<uint64_t>(offset) >= d.size()) return Result<std::size_t>(0, len == 0 ? nullptr : kErrEOF);
    std::size_t n = std::min<std::size_t>(len, d.size() - static_cast<std::size_t>(offset));
    memcpy(buf, d.data() + offset, n);
    return Result<std::size_t>(n);
  }
  int DataDelay() {
    std::lock_guard<std::mutex> lock(fs_->mu());
    return node_->fault.data_delay_us;
  }

  std::shared_ptr<MemFs> fs_;
  MemFs::NodePtr node_;
  int64_t pos_ = 0;
  std::atomic<bool> closed_{false};
};

// One reading of a directory: a snapshot of its names taken at the start.
class MemDirIter final : public ReadDirIter {
 public:
  // The fault is a copy, so a later SetFault does not change a reading under way. The reading
  // fails only if its turn to fail has come and a read_err is set.
  MemDirIter(std::shared_ptr<MemFs> fs, FilePtr dir, std::vector<std::pair<std::string, MemFs::NodePtr>> items,
             Fault fault, bool failing)
      : fs_(std::move(fs)), dir_(std::move(dir)), items_(std::move(items)), fault_(std::move(fault)),
        failing_(failing && fault_.read_err) {
    Peak(fs_->counters().open_iters, fs_->counters().peak_open_iters);
    // Nothing to deliver: released at once, as a reading that hit its end.
    if (items_.empty() && !failing_) Release();
  }
  ~MemDirIter() override {
    // Counts a leak when the iterator dies before it was closed or had delivered everything. This
    // must be checked before Release, which sets the flag.
    if (!released_.load()) fs_->counters().leaked_iters.fetch_add(1);
    Release();
  }

  void Close() override {
    fs_->counters().iter_close.fetch_add(1);
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    Release();
  }
  bool HasNext() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    // A failing reading still reports more once it reaches read_fail_at, so that the caller makes
    // the Next call that returns the error. This stays true until Close, because the position no
    // longer moves.
    return pos_ < items_.size() || (failing_ && pos_ >= static_cast<std::size_t>(fault_.read_fail_at));
  }
  DirBatch Next(int n) override;

 private:
  // Reached from the constructor, Next, Close and the destructor; the exchange makes sure
  // open_iters is lowered once however many of them run.
  void Release() {
    if (!released_.exchange(true)) fs_->counters().open_iters.fetch_sub(1);
  }

  std::shared_ptr<MemFs> fs_;
  FilePtr dir_;
  std::vector<std::pair<std::string, MemFs::NodePtr>> items_;
  Fault fault_;
  bool failing_;
  std::mutex mu_;
  std::size_t pos_ = 0;
  int calls_ = 0;
  bool closed_ = false;
  std::atomic<bool> released_{false};
};

// A handle on a node, with the name and path by which it was reached. Two entries for the same
// node share data, attributes and faults, while the name, path and type are fixed at construction
// and can be read without the mutex.
class MemEntry final : public CopiableFile, public NameCopyingFile {
 public:
  // type_ is read through the member node_, since the parameter has been moved from, so node_ must
  // stay declared before type_.
  MemEntry(std::shared_ptr<MemFs> fs, MemFs::NodePtr node, FilePtr parent, std::string name, std::string path)
      : fs_(std::move(fs)), node_(std::move(node)), parent_(std::move(parent)), name_(std::move(name)),
        path_(std::move(path)), type_(node_->type) {}

  Result<AttributesPtr> Attributes() override {
    fs_->counters().attributes.fetch_add(1);
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->fault.attr_err) return Result<AttributesPtr>(node_->fault.attr_err);
    auto b = std::make_shared<AttributesBuilder>();
    // A directory reports a fixed size of 4096. The used space below is the size rounded up to
    // whole 512-byte blocks: 1000 bytes give 1024, and 0 gives 0.
    uint64_t size = node_->type == XOQType::kDirectory ? 4096 : node_->data.size();
    b->AddID(node_->id)
        .AddDevice(1)
        .AddMode(node_->perm | KindBits(node_->type))
        .AddModTime(node_->mtime)
        .AddAccessTime(node_->atime)
        .AddChangeTime(node_->ctime)
        .AddNlink(node_->nlink)
        .AddUID(node_->uid)
        .AddGID(node_->gid)
        .AddType(node_->type)
        .AddSize(size)
        .AddUsed((size + 511) / 512 * 512);
    return Result<AttributesPtr>(AttributesPtr(std::move(b)));
  }

  Error ChangeAttr(const FileAttributesSetter& a) override {
    std::lock_guard<std::mutex> lock(fs_->mu());
    Apply(*node_, a);
    return nullptr;
  }

  // Applies the same open_err test as Open but does not raise the opens count, so a check uses up
  // none of the permitted opens. A permission error becomes the answer false; another error is
  // returned as an error.
  Result<bool> CheckAccess(XOQFlag) override {
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->fault.open_err && node_->opens >= node_->fault.open_fail_after) {
      if (Is(node_->fault.open_err, kErrPermissionDenied)) return Result<bool>(false);
      return Result<bool>(node_->fault.open_err);
    }
    return Result<bool>(true);
  }

  Result<FilePtr> Create(const std::string& name, const FileAttributesSetter& a) override {
    return Make(name, XOQType::kRegular, "", &a);
  }

  Result<FilePtr> Lookup(const std::string& name) override {
    fs_->counters().lookup.fetch_add(1);
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->type != XOQType::kDirectory) return Result<FilePtr>(kErrNotDirectory);
    auto it = node_->children.find(name);
    if (it == node_->children.end()) return Result<FilePtr>(kErrNotFound);
    return Result<FilePtr>(FilePtr(Child(name, it->second)));
  }

  Result<FilePtr> MakeDir(const std::string& name, const FileAttributesSetter& a) override {
    return Make(name, XOQType::kDirectory, "", &a);
  }

  Result<FilePtr> MakeHardLink(const std::string& name, const FilePtr& target) override {
    // A null target or an entry of another file system class fails the cast and is refused.
    auto* t = dynamic_cast<MemEntry*>(target.get());
    if (!t) return Result<FilePtr>(kErrInvalidArgument);
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->type != XOQType::kDirectory) return Result<FilePtr>(kErrNotDirectory);
    if (node_->children.count(name)) return Result<FilePtr>(kErrFileExists);
    // The new name points at the same node, so a write or a fault set through either name shows
    // through both.
    node_->children[name] = t->node_;
    ++t->node_->nlink;
    return Result<FilePtr>(FilePtr(Child(name, t->node_)));
  }

  Result<FilePtr> MakeSymLink(const std::string& name, const std::string& target,
                              const FileAttributesSetter& a) override {
    return Make(name, XOQType::kSymlink, target, &a);
  }

  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override { return fs_->GetType().Is(kNFS) ? fs_ : nullptr; }

  Result<FileIOSessionPtr> Open(XOQFlag flag) override {
    fs_->counters().open.fetch_add(1);
    Fault f;
    {
      // The delay is copied out under the mutex and slept without it. The fault is then read
      // afresh below, so one set during the delay still takes effect.
      std::lock_guard<std::mutex> lock(fs_->mu());
      f = node_->fault;
    }
    Sleep(f.open_delay_us);
    std::lock_guard<std::mutex> lock(fs_->mu());
    // With open_fail_after 2, the first two opens succeed and the third fails. Failed opens are
    // not counted, so the error persists; file opens and directory readings on the node share this
    // count.
    if (node_->fault.open_err && node_->opens >= node_->fault.open_fail_after) {
      return Result<FileIOSessionPtr>(node_->fault.open_err);
    }
    if (node_->type == XOQType::kDirectory && flag != XOQFlag::kRead) return Result<FileIOSessionPtr>(kErrIsDirectory);
    ++node_->opens;
    return Result<FileIOSessionPtr>(FileIOSessionPtr(std::make_shared<MemSession>(fs_, node_)));
  }

  FilePtr Parent() const override { return parent_; }
  std::string Path() const override { return path_; }

  Result<ReadDirIterPtr> ReadDirectory() override {
    fs_->counters().read_directory.fetch_add(1);
    Fault f;
    {
      std::lock_guard<std::mutex> lock(fs_->mu());
      f = node_->fault;
    }
    Sleep(f.open_delay_us);
    std::vector<std::pair<std::string, MemFs::NodePtr>> items;
    bool failing;
    {
      std::lock_guard<std::mutex> lock(fs_->mu());
      if (node_->type != XOQType::kDirectory) {
        return Result<ReadDirIterPtr>(NewPathError("open", path_, ENOTDIR));
      }
      if (node_->fault.open_err && node_->opens >= node_->fault.open_fail_after) {
        return Result<ReadDirIterPtr>(node_->fault.open_err);
      }
      ++node_->opens;
      // Counts readings of this node: with read_fail_after 1 the first is whole and the second is
      // marked to fail.
      failing = node_->readings++ >= node_->fault.read_fail_after;
      // Copying the names and nodes lets the iterator work without the file system mutex. Entries
      // added later are not listed, and removed ones are still delivered.
      items.assign(node_->children.begin(), node_->children.end());
    }
    return Result<ReadDirIterPtr>(
        ReadDirIterPtr(std::make_shared<MemDirIter>(fs_, shared_from_this(), std::move(items), f, failing)));
  }

  Result<std::string> ReadLink() override {
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->type != XOQType::kSymlink) return Result<std::string>(kErrInvalidArgument);
    return Result<std::string>(node_->data);
  }

  Error Remove() override {
    auto* p = dynamic_cast<MemEntry*>(parent_.get());
    std::lock_guard<std::mutex> lock(fs_->mu());
    // An entry reached from another has its parent object; one from GetFile must find its parent
    // by path. The root has neither and is refused.
    MemFs::NodePtr pn = p ? p->node_ : ParentNodeLocked();
    if (!pn) return kErrInvalidArgument;
    // Removal goes by name, so it takes whatever node now stands under that name in the parent,
    // even if this handle was made for an earlier one.
    auto it = pn->children.find(name_);
    if (it == pn->children.end()) return kErrNotFound;
    if (it->second->fault.remove_err) return it->second->fault.remove_err;
    if (it->second->type == XOQType::kDirectory && !it->second->children.empty()) return kErrNotEmpty;
    // Only the link goes: open sessions, other entries and other hard links keep the node and its
    // data alive.
    --it->second->nlink;
    pn->children.erase(it);
    return nullptr;
  }

  XOQType Type() override { return type_; }

  std::shared_ptr<CopiableFile> CopyWithoutAttrs() override {
    return std::make_shared<MemEntry>(fs_, node_, parent_, name_, path_);
  }

  const NameCopyingFile* AsNameCopyingFile() const override { return this; }
  // Copies at most len bytes, adds no terminator and returns the number copied, so a name longer
  // than the buffer is cut.
  std::size_t CopyName(char* buf, std::size_t len) const override {
    std::size_t n = std::min(len, name_.size());
    memcpy(buf, name_.data(), n);
    return n;
  }

  // Needs an entry owned by a shared_ptr, because the child keeps this one alive as its parent. It
  // takes no lock, so it can be called with or without the mutex.
  std::shared_ptr<MemEntry> Child(const std::string& name, MemFs::NodePtr node) {
    return std::make_shared<MemEntry>(fs_, std::move(node), shared_from_this(), name, Join(path_, name));
  }

  static void Apply(MemFs::Node& n, const FileAttributesSetter& a) {
    if (a.HasMode()) n.perm = a.Mode() & 07777;
    if (a.HasUID()) n.uid = a.UID();
    if (a.HasGID()) n.gid = a.GID();
    if (a.HasModTime()) n.mtime = a.ModTime();
    if (a.HasAccessTime()) n.atime = a.AccessTime();
    if (a.HasChangeTime()) n.ctime = a.ChangeTime();
    // A size applies to regular files only; it cuts the data or extends it with zero bytes.
    if (a.HasSize() && n.type == XOQType::kRegular) n.data.resize(a.Size(), '\0');
  }

 private:
  // For an entry made by GetFile (no parent object): its parent node.
  MemFs::NodePtr ParentNodeLocked() {
    std::string p = path_;
    std::size_t slash = p.find_last_of('/');
    if (p == "/" || slash == std::string::npos) return nullptr;
    // "/a/b" looks up "/a", while "/a" has its slash at 0 and looks up the root. The caller must
    // hold the file system mutex.
    return fs_->FindLocked(slash == 0 ? "/" : p.substr(0, slash));
  }

  Result<FilePtr> Make(const std::string& name, XOQType type, const std::string& data,
                       const FileAttributesSetter* a) {
    if (name.empty() || name.find('/') != std::string::npos) return Result<FilePtr>(kErrInvalidArgument);
    // NewNode locks the mutex itself, so it must run before the lock below or the thread would
    // block on itself. An id is therefore used up even when a later check fails.
    MemFs::NodePtr n = fs_->NewNode(type);
    std::lock_guard<std::mutex> lock(fs_->mu());
    if (node_->type != XOQType::kDirectory) return Result<FilePtr>(kErrNotDirectory);
    if (node_->children.count(name)) return Result<FilePtr>(kErrFileExists);
    n->data = data;
    if (a) Apply(*n, *a);
    node_->children[name] = n;
    return Result<FilePtr>(FilePtr(Child(name, n)));
  }

  std::shared_ptr<MemFs> fs_;
  MemFs::NodePtr node_;
  FilePtr parent_;
  std::string name_;
  std::string path_;
  XOQType type_;
};

DirBatch MemDirIter::Next(int n) {
  Counters& c = fs_->counters();
  c.next.fetch_add(1);
  Peak(c.active_next, c.peak_active_next);
  // Slept before mu_ is taken, so that concurrent Next calls overlap and Close need not wait out
  // the delay.
  Sleep(fault_.next_delay_us);
  DirBatch out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    int call = calls_++;
    if (closed_) {
      out.err = kErrClosedFile;
    } else if (failing_ && pos_ >= static_cast<std::size_t>(fault_.read_fail_at)) {
      out.err = fault_.read_err;
    } else {
      std::size_t limit = items_.size();
      if (failing_) limit = std::min(limit, static_cast<std::size_t>(fault_.read_fail_at));
      // A count below 1 is treated as 1, so each call moves on while entries remain. Five entries
      // read by 2 come as 2, 2 and 1; with a failure at 3 they come as 2 and 1, then the error. A
      // call after a normal end gives an empty batch without an error.
      std::size_t end = std::min(limit, pos_ + static_cast<std::size_t>(std::max(n, 1)));
      auto* dir = static_cast<MemEntry*>(dir_.get());
      for (; pos_ < end; ++pos_) out.files.push_back(dir->Child(items_[pos_].first, items_[pos_].second));
      // Calls are numbered from 0, and the scripted entry errors go out beside the files of that
      // one batch.
      if (call == fault_.entry_errors_at) out.entry_errors = fault_.entry_errors;
      c.entries_listed.fetch_add(static_cast<int64_t>(out.files.size()));
      // Everything delivered: the directory is released by itself.
      if (pos_ >= items_.size() && !failing_) Release();
    }
  }
  c.active_next.fetch_sub(1);
  return out;
}

// Represents a directory by its path: Deflate returns the path, and Inflate opens it again, using
// its path argument when the value is empty.
class MemInflator final : public DirCompressor {
 public:
  explicit MemInflator(std::shared_ptr<MemFs> fs) : fs_(std::move(fs)) {}
  Result<std::string> Deflate(const FilePtr& dir) override { return Result<std::string>(dir->Path()); }
  Result<FilePtr> Inflate(const std::string& path, const std::string& value) override {
    return fs_->GetFile(value.empty() ? path : value);
  }
  // By node from base, as the NFS client goes by handle: each component is
  // looked up once now, and a link on the way fails.
  Result<FilePtr> InflateBelow(const FilePtr& base, const std::string& relative_path,
                               const std::string& value) override {
    (void)value;
    if (!IsCleanRelativePath(relative_path)) return kErrInvalidArgument;
    FilePtr cur = base;
    for (std::string_view part : SplitCleanRelativePath(relative_path)) {
      // Tested before each step, so a link as the base or in the middle stops the walk. A plain
      // file in the middle fails in Lookup instead.
      if (cur->Type() == XOQType::kSymlink) return NewPathError("open", cur->Path(), ELOOP);
      Result<FilePtr> next = cur->Lookup(std::string(part));
      if (!next.ok()) return next;
      cur = std::move(next.value);
    }
    // The loop tests an entry only before going through it, so the last one needs its own check.
    if (cur->Type() == XOQType::kSymlink) return NewPathError("open", cur->Path(), ELOOP);
    if (cur->Type() != XOQType::kDirectory) return kErrNotDirectory;
    return cur;
  }

 private:
  std::shared_ptr<MemFs> fs_;
};

}  // namespace

// The file system must be owned by a shared_ptr, since GetFile and GetDirInflator call
// shared_from_this.
std::shared_ptr<MemFs> MemFs::New(FsType type) { return std::make_shared<MemFs>(type); }

MemFs::MemFs(FsType type) : type_(type) {
  root_ = std::make_shared<Node>();
  root_->type = XOQType::kDirectory;
  root_->perm = 0755;
  root_->id = 1;
  root_->nlink = 2;
}

// Locks the mutex, so callers must not hold it. The times follow from the id, so id 7 gets
// 1700000007 and nodes have repeatable, distinct times.
MemFs::NodePtr MemFs::NewNode(XOQType type) {
  auto n = std::make_shared<Node>();
  n->type = type;
  n->perm = type == XOQType::kDirectory ? 0755 : type == XOQType::kSymlink ? 0777 : 0644;
  n->nlink = type == XOQType::kDirectory ? 2 : 1;
  std::lock_guard<std::mutex> lock(mu_);
  n->id = next_id_++;
  n->mtime = n->atime = n->ctime = Timespec{1700000000 + static_cast<int64_t>(n->id), 0};
  return n;
}

// The caller holds the mutex. Links are not followed: one in the middle of the path gives null,
// and one at the end is returned itself. An empty path gives the root.
MemFs::NodePtr MemFs::FindLocked(const std::string& path) {
  NodePtr cur = root_;
  for (const std::string& e : Split(path)) {
    if (cur->type != XOQType::kDirectory) return nullptr;
    auto it = cur->children.find(e);
    if (it == cur->children.end()) return nullptr;
    cur = it->second;
  }
  return cur;
}

// The caller holds the mutex, which is why nodes are built here rather than by NewNode. Missing
// parents become directories: with "/a" present, "/a/b/c" adds the directory b and then c with the
// given type. An entry already at the end of the path is returned as it is, with its old type.
MemFs::NodePtr MemFs::MakeLocked(const std::string& path, XOQType type) {
  std::vector<std::string> parts = Split(path);
  NodePtr cur = root_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    auto it = cur->children.find(parts[i]);
    if (it != cur->children.end()) {
      cur = it->second;
      if (!last && cur->type != XOQType::kDirectory) Panic("memfs: a path element is not a directory: " + path);
      continue;
    }
    auto n = std::make_shared<Node>();
    n->type = last ? type : XOQType::kDirectory;
    n->perm = n->type == XOQType::kDirectory ? 0755 : n->type == XOQType::kSymlink ? 0777 : 0644;
    n->nlink = n->type == XOQType::kDirectory ? 2 : 1;
    n->id = next_id_++;
    n->mtime = n->atime = n->ctime = Timespec{1700000000 + static_cast<int64_t>(n->id), 0};
    cur->children[parts[i]] = n;
    cur = n;
  }
  return cur;
}

void MemFs::Add(const std::string& description) {
  Result<std::vector<testsupport::TreeItem>> items = testsupport::ParseTreeDescription(description);
  if (!items.ok()) Panic("memfs: " + ErrorText(items.err));
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::lock_guard<std::mutex> lock(mu_);
  for (const testsupport::TreeItem& item : items.value) {
    NodePtr n;
    if (item.hard_link) {
      // The target must already be in the tree, so a hard link has to come after its file in the
      // description.
      NodePtr target = FindLocked(item.data);
      if (!target || target->type == XOQType::kDirectory) Panic("memfs: no file to link to: " + item.data);
      std::vector<std::string> parts = Split(item.path);
      const std::string name = parts.back();
      parts.pop_back();
      std::string dir;
      for (const std::string& p : parts) dir += "/" + p;
      // For "/d/x" the name is "x" and the parent "/d", made if missing; for "/x" the directory
      // text is empty, which MakeLocked takes as the root.
      NodePtr parent = MakeLocked(dir, XOQType::kDirectory);
      if (parent->children.count(name)) Panic("memfs: a hard link over an entry: " + item.path);
      parent->children[name] = target;
      ++target->nlink;
      continue;
    }
    n = item.path.empty() ? root_ : MakeLocked(item.path, item.type);
    if (item.type == XOQType::kRegular || item.type == XOQType::kSymlink) n->data = item.data;
    if (item.mode) {
      // The three special bits are translated one by one into their mode constants: 04755 becomes
      // 0755 with mode::kSetuid.
      uint32_t m = *item.mode & 0777;
      if (*item.mode & 04000) m |= mode::kSetuid;
      if (*item.mode & 02000) m |= mode::kSetgid;
      if (*item.mode & 01000) m |= mode::kSticky;
      n->perm = m;
    }
    // The group is read whenever a user is given, so the parsed item must carry both.
    if (item.uid) {
      n->uid = std::to_string(*item.uid);
      n->gid = std::to_string(*item.gid);
    }
    // Ages count back from one clock reading shared by the whole description, so equal ages give
    // equal times. The change time keeps its value.
    if (item.age_seconds) n->mtime = n->atime = Timespec{now - *item.age_seconds, 0};
  }
}

void MemFs::AddDir(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  MakeLocked(path, XOQType::kDirectory);
}

// Replaces the data of a file already there, which also shows through its other hard links.
void MemFs::AddFile(const std::string& path, const std::string& data) {
  std::lock_guard<std::mutex> lock(mu_);
  MakeLocked(path, XOQType::kRegular)->data = data;
}

void MemFs::AddSymlink(const std::string& path, const std::string& target) {
  std::lock_guard<std::mutex> lock(mu_);
  MakeLocked(path, XOQType::kSymlink)->data = target;
}

// Fills the tree level by level and returns the number of files and directories made, without the
// top. The limit on directories covers the whole tree: 3 directories, a fanout of 2 and 1 file
// each give two directories at the top, one below the first, and a file in all four, so 7.
uint64_t MemFs::AddTree(const std::string& path, uint64_t dirs, int fanout, int files_per_dir) {
  std::lock_guard<std::mutex> lock(mu_);
  NodePtr top = MakeLocked(path, XOQType::kDirectory);
  uint64_t made = 0, made_dirs = 0;
  std::deque<NodePtr> todo{top};
  while (!todo.empty()) {
    NodePtr d = todo.front();
    todo.pop_front();
    for (int i = 0; i < files_per_dir; ++i) {
      auto n = std::make_shared<Node>();
      n->id = next_id_++;
      // Names start again from 0 in each directory, and an entry of the same name already in the
      // top directory is replaced.
      d->children[fmt::format("f{}", i)] = n;
      ++made;
    }
    for (int i = 0; i < fanout && made_dirs < dirs; ++i) {
      auto n = std::make_shared<Node>();
      n->type = XOQType::kDirectory;
      n->perm = 0755;
      n->nlink = 2;
      n->id = next_id_++;
      d->children[fmt::format("d{}", i)] = n;
      todo.push_back(n);
      ++made;
      ++made_dirs;
    }
  }
  return made;
}

// Replaces the node's whole fault but leaves its opens and readings counts, so the fail-after
// limits also count uses made before this call.
void MemFs::SetFault(const std::string& path, Fault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  NodePtr n = FindLocked(path);
  if (!n) Panic("memfs: no such path for a fault: " + path);
  n->fault = std::move(fault);
}

void MemFs::AddNode(const std::string& path, XOQType type) {
  std::lock_guard<std::mutex> lock(mu_);
  MakeLocked(path, type);
}

// The callback runs with the mutex held, so it must work on the node alone and not call back into
// methods that lock.
bool MemFs::Modify(const std::string& path, const std::function<void(Node&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  NodePtr n = FindLocked(path);
  if (!n) return false;
  change(*n);
  return true;
}

// A missing path is silently ignored here and in SetOwner, whereas SetFault panics.
void MemFs::SetPerm(const std::string& path, uint32_t perm) {
  std::lock_guard<std::mutex> lock(mu_);
  if (NodePtr n = FindLocked(path)) n->perm = perm;
}

void MemFs::SetOwner(const std::string& path, const std::string& uid, const std::string& gid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (NodePtr n = FindLocked(path)) {
    n->uid = uid;
    n->gid = gid;
  }
}

// A missing path and an empty file both give an empty string; Exists tells them apart. For a
// symlink this is its target.
std::string MemFs::Data(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  NodePtr n = FindLocked(path);
  return n ? n->data : std::string();
}

bool MemFs::Exists(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return FindLocked(path) != nullptr;
}

// A key that was never set reads as true.
bool MemFs::ConfigValue(FileSystemConfigKey key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = config_.find(static_cast<uint64_t>(key));
  return it == config_.end() ? true : it->second;
}

DirCompressorPtr MemFs::GetDirInflator() {
  return std::make_shared<MemInflator>(std::static_pointer_cast<MemFs>(shared_from_this()));
}

// The entry gets the cleaned path and no parent object, so its Parent is null and its Remove finds
// the parent by path. A symlink at the end is returned itself, not its target.
Result<FilePtr> MemFs::GetFile(const std::string& path) {
  counters_.get_file.fetch_add(1);
  std::string clean = Clean(path);
  NodePtr n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = FindLocked(clean);
  }
  if (!n) return Result<FilePtr>(NewPathError("lstat", clean, ENOENT));
  std::vector<std::string> parts = Split(clean);
  std::string name = parts.empty() ? "/" : parts.back();
  return Result<FilePtr>(FilePtr(
      std::make_shared<MemEntry>(std::static_pointer_cast<MemFs>(shared_from_this()), n, nullptr, name, clean)));
}

FileSystemLimits MemFs::GetFileSystemLimits() { return FileSystemLimits{1 << 20, 1 << 20, 1ull << 46}; }

void MemFs::SetConfigKey(FileSystemConfigKey key, bool value) {
  uint64_t k = static_cast<uint64_t>(key);
  // Keys outside 1 to 3 panic before anything is stored.
  if (k < 1 || k > 3) Panic(fmt::format("Unknown config key - {}", k));
  std::lock_guard<std::mutex> lock(mu_);
  config_[k] = value;
}

}  // namespace xoq::testsupport
