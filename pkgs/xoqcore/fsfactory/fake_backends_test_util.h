// Test-only: fake file systems and scripted backend constructors for the
// factory's tests.
#ifndef XOQCORE_FSFACTORY_FAKE_BACKENDS_TEST_UTIL_H_
#define XOQCORE_FSFACTORY_FAKE_BACKENDS_TEST_UTIL_H_

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fsfactory/backend_constructors.h"
#include "testsupport/fakes/fake_file_system.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::testsupport {

// A file system that hands out fake directories for any path it is asked.
class FakeFs : public FakeFileSystem {
 public:
  FakeFs(FsType type, std::string label, uint64_t max_file_size = 0)
      : FakeFileSystem(type, {1, 1, max_file_size}), label_(std::move(label)) {}

  Result<FilePtr> GetFile(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      asked_.push_back(path);
    }
    if (fail_get_file_) return NewError("no such root");
    return FilePtr(FakeFileAt(path, XOQType::kDirectory));
  }

  const std::string& label() const { return label_; }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }
  void FailGetFile() { fail_get_file_ = true; }

 private:
  std::string label_;
  std::mutex mu_;
  std::vector<std::string> asked_;
  std::atomic<bool> fail_get_file_{false};
};

// One call of the NFS constructor as the factory made it.
struct NfsCall {
  std::string exp;
  int64_t connections, max_rpcs;
  uint16_t tool_id;
  int64_t timeout;
  bool readdirplus;
};

// Replaces both constructor references for the lifetime of the object. The
// NFS constructor answers by the export of the record:
//   /ok       a file system, no error (NFSLOG answered)
//   /kqk46    a file system and KQK RPC error, max file size 2^46
//   /kqk      a file system and KQK RPC error, another max file size
//   /other    a file system and some other error
//   /fail     no file system and an error
class ScriptedBackends {
 public:
  ScriptedBackends() {
    old_nfs_ = SetNfsConstructor([this](const MountInfoPtr& m, int64_t conns, int64_t rpcs, uint16_t tool,
                                        int64_t timeout, bool plus) -> Result<FileSystemPtr> {
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back({m->NfsServerExport, conns, rpcs, tool, timeout, plus});
      }
      ++nfs_builds_;
      const std::string& e = m->NfsServerExport;
      auto fs = std::make_shared<FakeFs>(kNFS, "nfs:" + e, e == "/kqk46" ? (uint64_t{1} << 46) : 1000);
      if (e == "/kqk46" || e == "/kqk") return Result<FileSystemPtr>(fs, kqk_);
      if (e == "/other") return Result<FileSystemPtr>(fs, NewError("something odd"));
      if (e == "/fail") return NewError("failed to mount: RPC request fail");
      return FileSystemPtr(fs);
    });
    old_local_ = SetLocalConstructor([this]() -> Result<FileSystemPtr> {
      ++local_builds_;
      if (local_failures_left_ > 0) {
        --local_failures_left_;
        return NewError("The hard limit of open file descriptors is 1024. XOQ requires at least 4096 to work "
                        "seamlessly with the os backend.");
      }
      return FileSystemPtr(std::make_shared<FakeFs>(kLocalFS, "local"));
    });
  }
  ~ScriptedBackends() {
    SetNfsConstructor(old_nfs_);
    SetLocalConstructor(old_local_);
  }
  void SetKqkError(Error e) { kqk_ = std::move(e); }
  void FailLocalBuilds(int n) { local_failures_left_ = n; }
  std::vector<NfsCall> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int NfsBuilds() const { return nfs_builds_.load(); }
  int LocalBuilds() const { return local_builds_.load(); }

 private:
  NfsFileSystemConstructor old_nfs_;
  LocalFileSystemConstructor old_local_;
  Error kqk_ = kErrKQKRPC;
  std::mutex mu_;
  std::vector<NfsCall> calls_;
  std::atomic<int> nfs_builds_{0}, local_builds_{0}, local_failures_left_{0};
};

// A temporary folder holding a mount table.
class TempTable {
 public:
  explicit TempTable(const std::string& content) {
    path_ = tmp_.Sub("mounts");
    std::ofstream(path_) << content;
  }
  const std::string& path() const { return path_; }

 private:
  testsupport::TempDir tmp_;
  std::string path_;
};

}  // namespace xoq::testsupport

#endif  // XOQCORE_FSFACTORY_FAKE_BACKENDS_TEST_UTIL_H_
