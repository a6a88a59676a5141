// The real xoqerase binary on the NFS twin: every case runs over the OS
// backend and over the suite's own NFS client (the test NFS server with the
// NFSLOG proxy, scripts/nfs-test-server.sh; the NFS case skips without it),
// with the same expectations, and the debug log tells which backend served
// the paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/e2e/nfs_twin.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

class XoqeraseTwin : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    XOQ_OPEN_NFS_TWIN(twin_, GetParam());
    bin_ = ProgramPath("xoqerase");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
  }
  // The program run in the case's folder.
  RunResult Run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = twin_.dir();
    o.stdin_data = std::move(input);
    return twin_.Run(bin_, o);
  }
  std::string At(const std::string& rel) const { return twin_.dir() + "/" + rel; }

  NfsTwin twin_;
  std::string bin_;
};

TEST_P(XoqeraseTwin, RemovesTreesAndReportsPathsAsTyped) {
  // More entries in one directory than one reply of the NFS client holds.
  std::string tree = "t/a.txt=hello t/link->a.txt t/out->../keep t/fifo| t/sub/deep/leaf=leaf t/target/x=x "
                     "t/tlink->target keep/k=k";
  for (int i = 0; i < 150; ++i) tree += " t/sub/f" + std::to_string(i);
  XOQ_ASSERT_OK(BuildTree(twin_.dir(), tree));

  // A link to a directory written with a trailing "/": its target is
  // emptied and stays, and so does the link.
  RunResult r = Run({"-rv", "t/tlink/"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "removed 't/tlink/x'\n");
  EXPECT_EQ(r.err, "cannot remove 't/tlink/': Not a directory\n");
  EXPECT_TRUE(Exists(At("t/target")));
  EXPECT_FALSE(Exists(At("t/target/x")));
  EXPECT_TRUE(twin_.ServedByItsBackend());

  r = Run({"-rv", "t"});
  EXPECT_EQ(r.status, 0) << r;
  std::multiset<std::string> want = {"removed 't/a.txt'",          "removed 't/link'",
                                     "removed 't/out'",            "removed 't/fifo'",
                                     "removed 't/tlink'",          "removed 't/sub/deep/leaf'",
                                     "removed directory 't/sub/deep'", "removed directory 't/sub'",
                                     "removed directory 't/target'",   "removed directory 't'"};
  for (int i = 0; i < 150; ++i) want.insert("removed 't/sub/f" + std::to_string(i) + "'");
  EXPECT_EQ(LineSet(r.out), want);
  EXPECT_FALSE(Exists(At("t")));
  // The link out of the tree was removed, not followed.
  EXPECT_TRUE(Exists(At("keep/k")));
  EXPECT_TRUE(twin_.ServedByItsBackend());

  r = Run({"missing", "keep"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LineSet(r.err), (std::multiset<std::string>{"xoqerase: cannot remove 'missing': No such file or directory",
                                                        "error running xoqerase: cannot remove 'keep': Is a directory"}));
  r = Run({"-f", "missing", "keep/k"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(At("keep/k")));
}

TEST_P(XoqeraseTwin, PipedPaths) {
  std::string tree = "pd/f";
  std::string input;
  for (int i = 0; i < 300; ++i) {
    tree += " p" + std::to_string(i);
    input += At("p" + std::to_string(i)) + '\0';
  }
  input += "pd" + std::string(1, '\0');
  XOQ_ASSERT_OK(BuildTree(twin_.dir(), tree));
  RunResult r = Run({"-r0"}, input);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 300; i += 7) EXPECT_FALSE(Exists(At("p" + std::to_string(i)))) << i;
  EXPECT_FALSE(Exists(At("pd")));
  EXPECT_TRUE(twin_.ServedByItsBackend());
}

TEST_P(XoqeraseTwin, SpecialDirectoriesOfTheNfsClient) {
  XOQ_ASSERT_OK(BuildTree(twin_.dir(), "t/.snap/kept=k t/gone=g"));
  // Special paths are the NFS client's: inside the export. Through the OS
  // backend they name nothing.
  const bool nfs = GetParam() == Backend::kNfs;
  std::string inside = At("t/.snap");
  if (twin_.env() != nullptr) inside = inside.substr(twin_.env()->export_dir.size());
  const std::string flag = "--special-dir-paths=" + inside;

  RunResult r = Run({"-r", flag, "t/.snap/kept", "t/.snap"});
  if (nfs) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LineSet(r.err), (std::multiset<std::string>{
                                  "permission denied: target 't/.snap' is a special directory",
                                  "permission denied: target 't/.snap/kept' is in a special directory"}));
    EXPECT_TRUE(Exists(At("t/.snap/kept")));
  } else {
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_FALSE(Exists(At("t/.snap")));
  }
  XOQ_ASSERT_OK(BuildTree(twin_.dir(), "t/.snap/kept=k"));
  r = Run({"-r", flag, "t"});
  if (nfs) {
    // Not walked: what is in it stays, and so does the directory above.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "xoqerase: cannot remove 't': Directory not empty\n");
    EXPECT_TRUE(Exists(At("t/.snap/kept")));
    EXPECT_FALSE(Exists(At("t/gone")));
  } else {
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_FALSE(Exists(At("t")));
  }
  EXPECT_TRUE(twin_.ServedByItsBackend());
}

INSTANTIATE_TEST_SUITE_P(Backends, XoqeraseTwin, BothBackends(), BackendName);

}  // namespace
}  // namespace xoq::testsupport
