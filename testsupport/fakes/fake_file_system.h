// A file system for tests that script their own entries (test code only).
#ifndef TESTSUPPORT_FAKES_FAKE_FILE_SYSTEM_H_
#define TESTSUPPORT_FAKES_FAKE_FILE_SYSTEM_H_

#include "pkgs/xoqcore/fs/file_system.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq::testsupport {

// GetFile says unsupported (kErrFakeUnsupported) unless a test overrides
// it; the type and limits are what the test set; config keys are taken and
// ignored; there is no directory compressor.
class FakeFileSystem : public FileSystem {
 public:
  explicit FakeFileSystem(FsType type = kLocalFS, FileSystemLimits limits = {}) : type_(type), limits_(limits) {}

  DirCompressorPtr GetDirInflator() override { return nullptr; }
  Result<FilePtr> GetFile(const std::string&) override { return kErrFakeUnsupported; }
  FileSystemLimits GetFileSystemLimits() override { return limits_; }
  FsType GetType() override { return type_; }
  void SetConfigKey(FileSystemConfigKey, bool) override {}

 private:
  FsType type_;
  FileSystemLimits limits_;
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_FAKES_FAKE_FILE_SYSTEM_H_
