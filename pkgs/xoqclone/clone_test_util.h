// Shared pieces of the copier's tests (test code only): a source and a
// destination tree on one backend (the OS backend in a temporary folder, or
// the in-memory file system), built from one-line descriptions and read
// back the same way, so that one table of cases runs on both.
#ifndef XOQCLONE_CLONE_TEST_UTIL_H_
#define XOQCLONE_CLONE_TEST_UTIL_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pkgs/xoqclone/data_copier.h"
#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/e2e/child_process.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/memfs/mem_fs.h"
#include "testsupport/tree/tree_builder.h"
#include "testsupport/tree/tree_description.h"

namespace xoq::xoqclone::clonetest {

// Two trees, "src" and "dst", on one backend. Descriptions are those of
// testsupport/tree/tree_description.h, relative to a tree's root, without
// quotes; on disk, entries without a mode are open to everyone (0666 and
// 0777), so that the unprivileged user may change them.
class Trees {
 public:
  virtual ~Trees() = default;
  virtual std::string Name() const = 0;
  // Absolute paths of the two roots as the backend's entries give them.
  virtual std::string SrcRoot() const = 0;
  virtual std::string DstRoot() const = 0;
  virtual void Add(const std::string& root, const std::string& description) = 0;
  // The entry at root + "/" + rel.
  virtual FilePtr Get(const std::string& root, const std::string& rel) = 0;
  // The entry as a description item ("" when missing).
  virtual std::string Describe(const std::string& root, const std::string& rel) = 0;
  virtual uint32_t Perm(const std::string& root, const std::string& rel) = 0;
  // Permission bits (with set-id and sticky) of an entry at an absolute path.
  virtual void SetPerm(const std::string& path, uint32_t perm) = 0;
  // to becomes another name of from.
  virtual void HardLink(const std::string& from, const std::string& to) = 0;
  // For the unprivileged user the cases run as (the in-memory file system
  // scripts the refusal instead).
  virtual void MakeUnwritable(const std::string& path) = 0;
  virtual void MakeUnreadable(const std::string& path) = 0;
  // Whether the cases must run as an unprivileged user to see refusals.
  virtual bool NeedsUnprivileged() const = 0;

  std::string Src(const std::string& rel) const { return SrcRoot() + "/" + rel; }
  std::string Dst(const std::string& rel) const { return DstRoot() + "/" + rel; }
};

inline std::vector<std::string> Items(const std::string& description) {
  std::istringstream in(description);
  std::vector<std::string> out;
  for (std::string item; in >> item;) out.push_back(item);
  return out;
}

class MemTrees final : public Trees {
 public:
  MemTrees() : fs_(testsupport::MemFs::New()) { fs_->Add("src/ dst/"); }
  std::string Name() const override { return "memfs"; }
  std::string SrcRoot() const override { return "/src"; }
  std::string DstRoot() const override { return "/dst"; }
  void Add(const std::string& root, const std::string& description) override {
    for (const std::string& item : Items(description)) fs_->Add(root + "/" + item);
  }
  FilePtr Get(const std::string& root, const std::string& rel) override {
    return fs_->GetFile(rel.empty() ? root : root + "/" + rel).value;
  }
  std::string Describe(const std::string& root, const std::string& rel) override {
    const std::string path = root + "/" + rel;
    if (!fs_->Exists(path)) return "";
    FilePtr f = fs_->GetFile(path).value;
    switch (f->Type()) {
      case XOQType::kDirectory:
        return rel + "/";
      case XOQType::kSymlink:
        return rel + "->" + fs_->Data(path);
      case XOQType::kRegular:
        return rel + "=" + fs_->Data(path);
      default:
        return rel + "|";
    }
  }
  uint32_t Perm(const std::string& root, const std::string& rel) override {
    return fs_->GetFile(root + "/" + rel).value->Attributes().value->Mode() & 07777;
  }
  void SetPerm(const std::string& path, uint32_t perm) override { fs_->SetPerm(path, perm); }
  void HardLink(const std::string& from, const std::string& to) override {
    const std::size_t slash = to.rfind('/');
    FilePtr dir = fs_->GetFile(to.substr(0, slash)).value;
    dir->MakeHardLink(to.substr(slash + 1), fs_->GetFile(from).value);
  }
  // Both refusals as the backend reports them to an access test.
  void MakeUnwritable(const std::string& path) override {
    fs_->SetFault(path, testsupport::Fault{.open_err = kErrPermissionDenied});
  }
  void MakeUnreadable(const std::string& path) override { MakeUnwritable(path); }
  bool NeedsUnprivileged() const override { return false; }
  testsupport::MemFs& fs() { return *fs_; }

 private:
  std::shared_ptr<testsupport::MemFs> fs_;
};

class LocalTrees final : public Trees {
 public:
  LocalTrees() : tmp_(testsupport::TempDirOptions{.mode = 0755}), fs_(local::NewLocalFileSystem().value) {
    Add(tmp_.path(), "src/ dst/");
  }
  std::string Name() const override { return "local"; }
  std::string SrcRoot() const override { return tmp_.Sub("src"); }
  std::string DstRoot() const override { return tmp_.Sub("dst"); }
  void Add(const std::string& root, const std::string& description) override {
    Result<std::vector<testsupport::TreeItem>> items = testsupport::ParseTreeDescription(description);
    if (items.err) Die(items.err);
    for (testsupport::TreeItem& item : items.value) {
      if (!item.mode && item.type != XOQType::kSymlink) item.mode = item.type == XOQType::kDirectory ? 0777 : 0666;
    }
    if (Error err = testsupport::BuildTree(root, items.value)) Die(err);
  }
  FilePtr Get(const std::string& root, const std::string& rel) override {
    return fs_->GetFile(rel.empty() ? root : root + "/" + rel).value;
  }
  std::string Describe(const std::string& root, const std::string& rel) override {
    const std::string path = root + "/" + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return rel + "/";
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
      return rel + "->" + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    if (S_ISREG(st.st_mode)) return rel + "=" + testsupport::ReadWholeFile(path);
    return rel + "|";
  }
  uint32_t Perm(const std::string& root, const std::string& rel) override {
    struct stat st;
    if (::lstat((root + "/" + rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  void SetPerm(const std::string& path, uint32_t perm) override {
    if (::chmod(path.c_str(), perm) != 0) std::abort();
  }
  void HardLink(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) std::abort();
  }
  // Owned by root and closed to others.
  void MakeUnwritable(const std::string& path) override { ::chmod(path.c_str(), 0444); }
  void MakeUnreadable(const std::string& path) override { ::chmod(path.c_str(), 0200); }
  bool NeedsUnprivileged() const override { return true; }

 private:
  [[noreturn]] static void Die(const Error& err) {
    std::fprintf(stderr, "LocalTrees: %s\n", ErrorText(err).c_str());
    std::abort();
  }

  testsupport::TempDir tmp_;
  FileSystemPtr fs_;
};

// Print records that show the source root as "S" and the destination root
// as "D".
inline std::shared_ptr<const PrintPathInfo> PrintAs(const std::string& shown, const std::string& root) {
  auto p = std::make_shared<PrintPathInfo>();
  p->pathToPrefix = shown;
  p->pathToTrim = root;
  return p;
}

// The record of the source entry rel, with an anchor on the destination
// root as its parent.
inline XoqCloneFilePtr TopLevel(Trees& t, const std::string& rel) {
  auto src = PrintAs("S", t.SrcRoot());
  auto dst = PrintAs("D", t.DstRoot());
  XoqCloneFilePtr anchor = NewAnchorXoqCloneFile(t.Get(t.DstRoot(), ""), src, dst);
  return NewSourceXoqCloneFile(t.Get(t.SrcRoot(), rel), anchor, false, src, dst);
}

// What a call left: its failure's text, standard output, and the flags.
struct Outcome {
  std::string err;
  std::string out;
  bool created = false;
  bool descend = false;
};

// Runs fn as the unprivileged user in a forked child when as_nobody, here
// otherwise, and hands back what it reported.
inline Outcome RunMaybeUnprivileged(bool as_nobody, const std::function<Outcome()>& fn) {
  if (!as_nobody) return fn();
  char tmpl[] = "/tmp/xoq-clone-outcome-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) std::abort();
  ::fchown(fd, testsupport::kUnprivilegedUid, testsupport::kUnprivilegedGid);
  ::close(fd);
  const std::string path = tmpl;
  int rc = testsupport::RunAsUnprivileged([&] {
    Outcome o = fn();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << o.created << o.descend << o.err.size() << ' ' << o.err << o.out;
    return f.good() ? 0 : 1;
  });
  Outcome o;
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  ::unlink(path.c_str());
  if (rc != 0 || s.size() < 3) {
    o.err = "child failed: " + std::to_string(rc);
    return o;
  }
  o.created = s[0] == '1';
  o.descend = s[1] == '1';
  std::size_t sp = s.find(' ', 2);
  std::size_t n = std::stoul(s.substr(2, sp - 2));
  o.err = s.substr(sp + 1, n);
  o.out = s.substr(sp + 1 + n);
  return o;
}

// A command object that keeps the exit code.
class ExitCode final : public CtxWithErrorCode {
 public:
  void SetReturnValue(int32_t code) override { code_.store(code); }
  int32_t Get() const { return code_.load(); }

 private:
  std::atomic<int32_t> code_{0};
};

// The data copier's settings for a test run (small chunks by default, so
// that a few bytes make many chunks).
struct CopierOptions {
  uint64_t chunk = 8;
  bool verbose = true;
  bool explicit_no_preserve_mode = false;
  SparseMode sparse = SparseAuto;
  int64_t max_chunks = 4;
  int64_t max_files = 16;
  int64_t max_copies = 4;
  int64_t queue = 8;
  bool global_limit = true;
  bool small_on_caller = false;  // DataCopier::CopySmallFilesOnCaller
};

// A data copier over the two trees.
class CopyRun {
 public:
  CopyRun(Trees& t, CopierOptions o = {}) : t_(t), done_(std::make_shared<Channel<bool>>()) {
    dc_ = KickoffCopier(code_, o.chunk, o.verbose, o.explicit_no_preserve_mode, done_, o.sparse, o.max_chunks,
                        o.max_files, o.max_copies, o.queue, o.global_limit);
    dc_->CopySmallFilesOnCaller(o.small_on_caller);
  }

  // Creates the copy of the source entry rel in the destination root as
  // the tree side does, then queues it. attr null: the source's size only.
  XoqCloneFilePtr Enqueue(const std::string& rel, std::shared_ptr<AttributesBuilder> attr = nullptr) {
    XoqCloneFilePtr xc = Prepare(rel);
    if (!attr) {
      attr = std::make_shared<AttributesBuilder>();
      attr->AddSize(xc->Attributes().value->Size());
    }
    dc_->EnqueueRequest(xc, attr, rel);
    return xc;
  }
  XoqCloneFilePtr Prepare(const std::string& rel) {
    XoqCloneFilePtr xc = TopLevel(t_, rel);
    AttributesBuilder none;
    Error err = xc->FillDestinationFile(rel, none, false, false, nullptr);
    if (err) std::fprintf(stderr, "test set-up: %s\n", ErrorText(err).c_str());
    return xc;
  }
  // Closes the queue and waits for the done signal.
  void Finish() {
    dc_->EnqueueRequest(nullptr, nullptr, "");
    std::optional<bool> v = done_->Receive();
    if (!v || !*v) std::abort();
  }
  DataCopier& dc() { return *dc_; }
  int32_t Code() const { return code_.Get(); }

 private:
  Trees& t_;
  clonetest::ExitCode code_;
  DoneQueue done_;
  DataCopierPtr dc_;
};

// The lines of a text, sorted, without the thread-cap warning a capped
// test pool makes the global chunk limit print.
inline std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("warning: maxThreads", 0) == 0) continue;
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace xoq::xoqclone::clonetest

#endif  // XOQCLONE_CLONE_TEST_UTIL_H_
