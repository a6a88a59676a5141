// The real xoqclone binary on local trees, for what cp cannot be the
// oracle of: the copier's own reports, the cases where it differs from the
// Parts it follows by design (directory sources without -r, read-only
// destinations), the modes of new directories, verbose lines, sparse
// copies, and a walk that fails part-way.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::BuildTree;
using testsupport::DiffTrees;
using testsupport::Exists;
using testsupport::Join;
using testsupport::kShape;
using testsupport::kUnprivilegedGid;
using testsupport::kUnprivilegedUid;
using testsupport::ModeOf;
using testsupport::ChownTree;
using testsupport::ProgramPath;
using testsupport::ReadWholeFile;
using testsupport::RunnableBy;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::TempDirOptions;

// Bytes the file takes on disk.
int64_t Allocated(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t{st.st_blocks} * 512 : -1;
}

class XoqcloneE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqclone");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    ASSERT_EQ(ErrorText(BuildTree(t_.path(), "a=alpha[0640] b=beta tree/f=f tree/sub/g=g tree/sub/deep/ d/")), "");
  }

  RunResult X(std::vector<std::string> args) { return RunProgram(bin_, std::move(args), t_.path()); }

  // The program in a mount namespace of its own in which dir is mounted
  // read-only (root only).
  RunResult XWithReadOnly(const std::string& dir, std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = t_.path();
    o.prefix = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"", "sh",
                dir};
    return RunProgram(bin_, o);
  }

  TempDir t_{TempDirOptions{.mode = 0755}};
  std::string bin_;
};

TEST_F(XoqcloneE2e, DirectorySourceWithoutRecursionFailsTheRun) {
  // Alone: nothing is made.
  RunResult alone = X({"tree", "new"});
  EXPECT_EQ(alone.status, 1) << alone;
  EXPECT_EQ(alone.err, "xoqclone: -r not specified; omitting directory 'tree'\n");
  EXPECT_FALSE(Exists(t_.Sub("new")));
  // Beside a file that is copied: the file is, and the run still fails.
  RunResult beside = X({"a", "tree", "d"});
  EXPECT_EQ(beside.status, 1) << beside;
  EXPECT_EQ(beside.err, "xoqclone: -r not specified; omitting directory 'tree'\n");
  EXPECT_EQ(ReadWholeFile(t_.Sub("d/a")), "alpha");
  EXPECT_FALSE(Exists(t_.Sub("d/tree")));
  // With -r both are copied.
  RunResult both = X({"-r", "a", "tree", "d"});
  EXPECT_EQ(both.status, 0) << both;
  EXPECT_EQ(DiffTrees(t_.Sub("tree"), t_.Sub("d/tree"), kShape), "");
}

TEST_F(XoqcloneE2e, ReadOnlyDestinationIsReportedAndFailsTheRun) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  t_.MakeDir("ro");
  // A file into a read-only folder.
  RunResult file = XWithReadOnly(t_.Sub("ro"), {"a", "ro"});
  EXPECT_EQ(file.status, 1) << file;
  EXPECT_EQ(file.err, "xoqclone: cannot create regular file 'ro/a': Read-only file system\n");
  // A folder: its own failure is reported, and so are those of its
  // entries, since the source is still walked.
  RunResult dir = XWithReadOnly(t_.Sub("ro"), {"-r", "tree", "ro"});
  EXPECT_EQ(dir.status, 1) << dir;
  EXPECT_THAT(dir.err, HasSubstr("xoqclone: cannot create directory 'ro/tree': Read-only file system\n"));
  EXPECT_THAT(dir.err, HasSubstr("xoqclone: cannot create regular file 'ro/tree/f': Read-only file system\n"));
  EXPECT_FALSE(Exists(t_.Sub("ro/a")));
  EXPECT_FALSE(Exists(t_.Sub("ro/tree")));
}

TEST_F(XoqcloneE2e, ReportsOfTheDestinationCases) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-t", "b", "a"}, 1, "xoqclone: target 'b' is not a directory\n"},
      {{"a", "tree/f", "b"}, 1, "target 'b' is not a directory\n"},
      // A source that is not there is reported as the path resolution
      // reports it.
      {{"missing", "new"}, 1, "No such file or directory\n"},
      {{"a", "nowhere/new"}, 1, "No such file or directory\n"},
      // With -T two folders are one; the same one is refused.
      {{"-rT", "tree", "tree"}, 1, "xoqclone: 'tree' and 'tree' are the same file\n"},
      {{"-rT", "a", "d"}, 1, "xoqclone: cannot overwrite directory 'd' with non-directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = X(c.args);
    EXPECT_EQ(r.status, c.status) << Join(c.args, " ") << "\n" << r;
    EXPECT_EQ(r.err, c.err) << Join(c.args, " ");
  }
  EXPECT_EQ(ReadWholeFile(t_.Sub("b")), "beta");
}

TEST_F(XoqcloneE2e, ModesOfNewDirectories) {
  ASSERT_EQ(ErrorText(BuildTree(t_.Sub("m"), "dir/[2775] dir/f=x[0664] top/[0555]")), "");
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  struct Case {
    std::vector<std::string> args;
    mode_t dir, file, top;
  };
  const Case cases[] = {
      // The default mode: the source's less set-group-id and the umask.
      {{"-r"}, 0775 & ~umask_now, 0664 & ~umask_now, 0555},
      {{"-rp"}, 02775, 0664, 0555},
      // mode named: 0777 (directories) and 0666 (files) less the umask.
      {{"-r", "--no-preserve=mode"}, 0777 & ~umask_now, 0666 & ~umask_now, 0777 & ~umask_now},
      // mode not named: new directories keep the mode they were made with
      // (owner rights added, group and other write and set-user-id
      // removed).
      {{"-r", "--no-preserve=ownership"}, (02775 | 0700) & ~umask_now & ~022, 0664 & ~umask_now, 0755 & ~umask_now},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dst = "mc" + std::to_string(n++);
    std::vector<std::string> args = c.args;
    args.push_back("m");
    args.push_back(dst);
    RunResult r = X(args);
    const std::string what = Join(args, " ");
    ASSERT_EQ(r.status, 0) << what << "\n" << r;
    EXPECT_EQ(ModeOf(t_.Sub(dst + "/dir")), c.dir) << what;
    EXPECT_EQ(ModeOf(t_.Sub(dst + "/dir/f")), c.file) << what;
    EXPECT_EQ(ModeOf(t_.Sub(dst + "/top")), c.top) << what;
  }
}

TEST_F(XoqcloneE2e, VerboseLines) {
  ASSERT_EQ(ErrorText(BuildTree(t_.Sub("v"), "f=x l->f s/")), "");
  RunResult r = X({"-rv", "v", "d"});
  ASSERT_EQ(r.status, 0) << r;
  // Directories and links when made, files when their data is copied: the
  // order between them is not fixed.
  EXPECT_EQ(testsupport::LineSet(r.out),
            (std::multiset<std::string>{"'v' -> 'd/v'", "'v/f' -> 'd/v/f'", "'v/l' -> 'd/v/l'", "'v/s' -> 'd/v/s'"}));
  RunResult removed = X({"-v", "--remove-destination", "a", "b"});
  ASSERT_EQ(removed.status, 0) << removed;
  EXPECT_EQ(removed.out, "removed 'b'\n'a' -> 'b'\n");
  // A destination typed without a folder is named below ".".
  RunResult bare = X({"-v", "a", "c"});
  EXPECT_EQ(bare.out, "'a' -> './c'\n");
}

TEST_F(XoqcloneE2e, SparseModesAndChunks) {
  // 2 MiB: a hole, 64 KiB of data at 1 MiB, a hole to the end.
  const std::string src = t_.Sub("sparse");
  {
    int fd = ::open(src.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string data(65536, 'z');
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 1 << 20), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::ftruncate(fd, 2 << 20), 0);
    ::close(fd);
  }
  // Zeros written out: not sparse, but every chunk of it is all zeros.
  const std::string zeros = t_.Sub("zeros");
  ASSERT_EQ(ErrorText(testsupport::WriteFileAt(zeros, std::string(1 << 20, '\0'))), "");
  if (Allocated(src) >= (2 << 20)) GTEST_SKIP() << "the file system keeps no holes";

  for (const char* mode : {"auto", "always", "never"}) {
    const std::string m = mode;
    RunResult r = X({"--sparse=" + m, "-b", "65536", "sparse", "zeros", "d"});
    ASSERT_EQ(r.status, 0) << m << "\n" << r;
    EXPECT_EQ(ReadWholeFile(t_.Sub("d/sparse")), ReadWholeFile(src)) << m;
    EXPECT_EQ(ReadWholeFile(t_.Sub("d/zeros")), ReadWholeFile(zeros)) << m;
    const int64_t sparse_copy = Allocated(t_.Sub("d/sparse")), zeros_copy = Allocated(t_.Sub("d/zeros"));
    if (m == "never") {
      EXPECT_GE(sparse_copy, 2 << 20) << m;
      EXPECT_GE(zeros_copy, 1 << 20) << m;
    } else {
      // Holes for the all-zero chunks; the length comes from the final
      // attributes.
      EXPECT_LE(sparse_copy, 65536 + (1 << 20) / 4) << m;
      if (m == "always") {
        EXPECT_LT(zeros_copy, 65536) << m;
      }
      if (m == "auto") {
        EXPECT_GE(zeros_copy, 1 << 20) << m;
      }
    }
  }
}

TEST_F(XoqcloneE2e, WalkFailingPartWayFinishesWhatWasQueued) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  std::string d;
  for (int i = 0; i < 50; ++i) d += " ok/f" + std::to_string(i) + "[size=200000]";
  ASSERT_EQ(ErrorText(BuildTree(t_.Sub("w"), d + " shut/[0000] shut/x=x")), "");
  ASSERT_EQ(ErrorText(ChownTree(t_.path(), kUnprivilegedUid, kUnprivilegedGid)), "");
  RunOptions o;
  o.args = {"-r", "-b", "65536", "w", "out"};
  o.cwd = t_.path();
  o.uid = kUnprivilegedUid;
  RunResult r = RunProgram(RunnableBy(bin_, kUnprivilegedUid, kUnprivilegedGid), o);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("ERROR: error initializing cursor for " + t_.Sub("w/shut")));
  // Every file of the readable folder is whole.
  EXPECT_EQ(DiffTrees(t_.Sub("w/ok"), t_.Sub("out/ok"), kShape), "");
}

}  // namespace
}  // namespace xoq::e2e
