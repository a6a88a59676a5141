/*
 * Checks the OS backend against real files in a temporary directory: how paths map to entries or
 * errors, how directory values turn back into entries, and how the open-file limit is enforced.
 * Most tests get a file system from NewFs and compare its results with what the kernel reports
 * through lstat or access. Two tests change process-wide state: the link test switches the way
 * paths are walked and sets it back after each pass, and the limit test works in a forked child so
 * that the lowered limit ends with it.
 */
#include "pkgs/xoqcore/local/local_file_system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/beneath.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::TempDir;

// Uses EXPECT because the fatal ASSERT macros return without a value and so compile only in void
// functions.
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
  // The entry's path has lost the slash that was passed in, and the name is taken from the
  // shortened path.
  EXPECT_EQ(d.value->Path(), t.Sub("d"));
  EXPECT_EQ(d.value->Name(), "d");
  EXPECT_EQ(d.value->Type(), XOQType::kDirectory);
  EXPECT_EQ(d.value->Parent(), nullptr);
  EXPECT_EQ(d.value->NfsServer(), nullptr);

  // lstat gives ENOENT here, which is tested before the trailing slash, so both spellings of a
  // missing path give the same error.
  EXPECT_EQ(fs->GetFile(t.Sub("missing/")).err, kErrNotFound);
  EXPECT_EQ(fs->GetFile(t.Sub("missing")).err, kErrNotFound);
  EXPECT_EQ(fs->GetFile(t.Sub("f/")).err, kErrNotDirectory);
  EXPECT_EQ(fs->GetFile(t.Sub("f/x")).err, kErrNotDirectory);

  Result<FilePtr> root = fs->GetFile("/");
  ASSERT_TRUE(root.ok());
  // A path of one character keeps its slash; removing it would leave an empty path.
  EXPECT_EQ(root.value->Path(), "/");
  EXPECT_EQ(root.value->Name(), "/");
}

TEST(LocalFileSystem, NulInPathIsRefusedBeforeAnyCall) {
  TempDir t;
  FileSystemPtr fs = NewFs();
  // The length is passed explicitly, since a string built from the bare literal would end at the
  // NUL and lose the part under test.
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
  // The value has the right size, so the refusal comes from the path and not from the panic on
  // malformed values.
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
  // 9 matches no case of the switch and reaches the panic. EXPECT_DEATH runs the call in a child
  // process, so the test itself goes on.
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
  // One zero byte, meaning not read-only, as for each entry that GetFile returns. The count is
  // needed because "\0" as a plain literal would compare as an empty string.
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

TEST(LocalFileSystem, InflateBelowChainsUnderTheBase) {
  TempDir t;
  t.MakeDir("dst");
  FileSystemPtr fs = NewFs();
  DirCompressorPtr c = fs->GetDirInflator();
  FilePtr base = fs->GetFile(t.Sub("dst")).value;
  ASSERT_NE(base, nullptr);
  // Nothing below the base needs to exist yet: no call is made.
  Result<FilePtr> d = c->InflateBelow(base, "a/b/c", std::string(1, '\x01'));
  // The value "\x01" differs from the base's flag, so the checks below can tell which of the two
  // each level received.
  ASSERT_TRUE(d.ok()) << ErrorText(d.err);
  EXPECT_EQ(d.value->Path(), t.Sub("dst/a/b/c"));
  EXPECT_EQ(d.value->Name(), "c");
  EXPECT_EQ(d.value->Type(), XOQType::kDirectory);
  EXPECT_EQ(c->Deflate(d.value).value, std::string(1, '\x01'));
  FilePtr b = d.value->Parent();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Path(), t.Sub("dst/a/b"));
  EXPECT_EQ(c->Deflate(b).value, std::string(1, '\0'));  // the base's flag, not the value's
  // From "b" one step up is "a" and the next is the base. The comparison is by pointer: the chain
  // holds the very object passed in, not a copy.
  EXPECT_EQ(b->Parent()->Parent(), base);

  // Each path breaks one rule of a clean relative path: empty, absolute, trailing or doubled
  // slash, or a "." or ".." component.
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "../x"}) {
    EXPECT_EQ(c->InflateBelow(base, bad, std::string(1, '\0')).err, kErrInvalidArgument) << bad;
  }
  EXPECT_EQ(c->InflateBelow(base, std::string("a\0b", 3), std::string(1, '\0')).err, kErrInvalidArgument);
}

// A directory inflated below the destination, and then swapped (in part of
// its path) for a link to an outside folder, is never reached through the
// link: creations fail and the outside folder stays as it was.
TEST(LocalFileSystem, InflateBelowNeverFollowsALinkOnTheWay) {
  // Both settings of the walk switch have to give the same protection, so the whole scenario runs
  // once for each with a fresh directory tree.
  for (bool component_walk : {false, true}) {
    SetComponentWalkForTest(component_walk);
    TempDir t;
    t.MakeDir("outside");
    // "outside/b" has to exist: a call that did follow the link would then find "a/b" and succeed,
    // which the checks below would notice.
    t.MakeDir("outside/b");
    t.MakeDir("dst");
    t.MakeDir("dst/a");
    t.MakeDir("dst/a/b");
    FileSystemPtr fs = NewFs();
    DirCompressorPtr c = fs->GetDirInflator();
    FilePtr base = fs->GetFile(t.Sub("dst")).value;
    ASSERT_NE(base, nullptr);
    // Both entries are built while "a" is still a real directory, so they hold names that later
    // lead to the link.
    FilePtr ab = c->InflateBelow(base, "a/b", std::string(1, '\0')).value;
    FilePtr a = c->InflateBelow(base, "a", std::string(1, '\0')).value;
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(a, nullptr);

    // An entry made below it before the swap, and the swap of "a".
    AttributesBuilder dm;
    dm.AddMode(0755);
    Result<FilePtr> made = ab->MakeDir("before", dm);
    ASSERT_TRUE(made.ok()) << ErrorText(made.err);
    struct stat before;
    // Recorded before the calls under test. Making an entry in "outside/b" would change its
    // modification time, and a redirected ChangeAttr could change its mode.
    ASSERT_EQ(::lstat(t.Sub("outside/b").c_str(), &before), 0);
    ASSERT_EQ(::rename(t.Sub("dst/a").c_str(), t.Sub("dst/a.old").c_str()), 0);
    ASSERT_EQ(::symlink(t.Sub("outside").c_str(), t.Sub("dst/a").c_str()), 0);

    AttributesBuilder fm;
    fm.AddMode(0644);
    EXPECT_NE(ab->Create("f", fm).err, nullptr);
    EXPECT_NE(ab->MakeDir("d", dm).err, nullptr);
    EXPECT_NE(ab->MakeSymLink("l", "x", AttributesBuilder()).err, nullptr);
    // "before" now lives under "dst/a.old", but its entry still reaches it by way of "a", so this
    // creation must fail too.
    EXPECT_NE(made.value->Create("g", fm).err, nullptr);
    EXPECT_NE(ab->ChangeAttr(dm), nullptr);
    EXPECT_NE(a->Create("top", fm).err, nullptr);  // "a" itself is the link now

    // The "b/" names are those tried through "a/b"; "top" was tried through "a" and would land
    // directly in the outside folder.
    for (const char* n : {"b/f", "b/d", "b/l", "b/before", "top"}) {
      EXPECT_NE(::access(t.Sub(std::string("outside/") + n).c_str(), F_OK), 0) << n << " made outside";
    }
    struct stat after;
    ASSERT_EQ(::lstat(t.Sub("outside/b").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    SetComponentWalkForTest(false);
  }
}

// The hard limit check runs in a child, which may lower its own limit.
TEST(LocalFileSystem, HardOpenFileLimitBelowRequired) {
  // A process without privilege cannot raise its hard limit again once lowered, so doing this in
  // the test process would affect the tests that follow. Each failing step leaves with its own
  // exit code, which shows up in the final comparison.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Soft limit 1000, hard limit 2048: the hard one is below the required 4096, so construction
    // must fail with both numbers in the text.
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
    // Going from 2048 back up to 8192 needs privilege. Without it the call fails, this half is
    // skipped and the child still exits with 0.
    if (::setrlimit(RLIMIT_NOFILE, &rl) == 0) {
      fs = NewLocalFileSystem();
      if (!fs.ok()) ::_exit(6);
      ::getrlimit(RLIMIT_NOFILE, &rl);
      // The soft limit was set to 1000, so 8192 can only come from the raise in
      // NewLocalFileSystem.
      if (rl.rlim_cur != 8192) ::_exit(7);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code to compare, so a normal exit is required first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace xoq::local
