#include "pkgs/xoqcore/local/local_file_system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::TempDir;

FileSystemPtr NewFs() {
  Result<FileSystemPtr> fs = NewLocalFileSystem();
  EXPECT_TRUE(fs.ok()) << ErrorText(fs.err);
  return fs.value;
}

TEST(LocalFileSystem, GetFileTrailingSlashes) {
  TempDir t;
  t.MakeDir("d");
  t.WriteFile("f", "x");
  FileSystemPtr fs = NewFs();

  Result<FilePtr> d = fs->GetFile(t.Sub("d/"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value->Path(), t.Sub("d"));
  EXPECT_EQ(d.value->Name(), "d");
  EXPECT_EQ(d.value->Type(), XOQType::kDirectory);
  EXPECT_EQ(d.value->Parent(), nullptr);
  EXPECT_EQ(d.value->NfsServer(), nullptr);

  EXPECT_EQ(fs->GetFile(t.Sub("missing/")).err, kErrNotFound);
  EXPECT_EQ(fs->GetFile(t.Sub("missing")).err, kErrNotFound);
  EXPECT_EQ(fs->GetFile(t.Sub("f/")).err, kErrNotDirectory);
  EXPECT_EQ(fs->GetFile(t.Sub("f/x")).err, kErrNotDirectory);

  Result<FilePtr> root = fs->GetFile("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value->Path(), "/");
  EXPECT_EQ(root.value->Name(), "/");
}

TEST(LocalFileSystem, NulInPathIsRefusedBeforeAnyCall) {
  TempDir t;
  FileSystemPtr fs = NewFs();
  EXPECT_EQ(fs->GetFile(t.path() + std::string("\0x", 2)).err, kErrInvalidArgument);
  Result<FilePtr> d = fs->GetFile(t.path());
  ASSERT_TRUE(d.ok());
  const std::string bad("a\0b", 3);
  AttributesBuilder mode;
  mode.AddMode(0755);
  EXPECT_EQ(d.value->Lookup(bad).err, kErrInvalidArgument);
  EXPECT_EQ(d.value->Create(bad, AttributesBuilder()).err, kErrInvalidArgument);
  EXPECT_EQ(d.value->MakeDir(bad, mode).err, kErrInvalidArgument);
  EXPECT_EQ(d.value->MakeSymLink("ok", bad, AttributesBuilder()).err, kErrInvalidArgument);
  EXPECT_EQ(d.value->MakeSymLink(bad, "target", AttributesBuilder()).err, kErrInvalidArgument);
  EXPECT_EQ(fs->GetDirInflator()->Inflate(bad, std::string(1, '\0')).err, kErrInvalidArgument);
  // Nothing of the name's first part was made.
  EXPECT_NE(::access(t.Sub("a").c_str(), F_OK), 0);
}

TEST(LocalFileSystem, LimitsTypeAndConfigKeys) {
  FileSystemPtr fs = NewFs();
  FileSystemLimits l = fs->GetFileSystemLimits();
  EXPECT_EQ(l.MaxReadChunkSize, 524288u);
  EXPECT_EQ(l.MaxWriteChunkSize, 524288u);
  EXPECT_EQ(l.MaxFileSize, 66u);
  EXPECT_EQ(fs->GetType(), kLocalFS);
  fs->SetConfigKey(FileSystemConfigKey::kMkdirExistsOverPermission, false);  // ignored
  EXPECT_DEATH(fs->SetConfigKey(static_cast<FileSystemConfigKey>(9), true), "Unknown config key - 9");
}

TEST(LocalFileSystem, DirCompressorRoundTrip) {
  TempDir t;
  t.MakeDir("d");
  t.WriteFile("d/x", "");
  FileSystemPtr fs = NewFs();
  DirCompressorPtr c = fs->GetDirInflator();
  Result<FilePtr> d = fs->GetFile(t.Sub("d"));
  ASSERT_TRUE(d.ok());
  Result<std::string> v = c->Deflate(d.value);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value, std::string(1, '\0'));
  Result<FilePtr> back = c->Inflate(t.Sub("d"), v.value);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value->Type(), XOQType::kDirectory);
  EXPECT_EQ(back.value->Parent(), nullptr);
  // A look-up under an inflated entry works without kept attributes.
  Result<FilePtr> x = back.value->Lookup("x");
  ASSERT_TRUE(x.ok()) << ErrorText(x.err);
  EXPECT_EQ(x.value->Path(), t.Sub("d/x"));
}

// The hard limit check runs in a child, which may lower its own limit.
TEST(LocalFileSystem, HardOpenFileLimitBelowRequired) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit rl{1000, 2048};
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(3);
    Result<FileSystemPtr> fs = NewLocalFileSystem();
    if (fs.ok()) ::_exit(4);
    if (ErrorText(fs.err) !=
        "The hard limit of open file descriptors is 2048. XOQ requires at least 4096 to work seamlessly with the "
        "os backend.")
      ::_exit(5);
    // A sufficient hard limit raises the soft limit to it.
    rl = {1000, 8192};
    if (::setrlimit(RLIMIT_NOFILE, &rl) == 0) {
      fs = NewLocalFileSystem();
      if (!fs.ok()) ::_exit(6);
      ::getrlimit(RLIMIT_NOFILE, &rl);
      if (rl.rlim_cur != 8192) ::_exit(7);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace xoq::local
