#include "pkgs/xoqcore/paths/eval_symlinks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

class EvalSymlinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real path: the temporary folder itself may sit under a link (/tmp
    // on some hosts).
    dir_ = tmp_.path();
    debuglog::Discard();
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(mkdir((dir_ + "/" + rel).c_str(), 0755), 0); }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + rel).c_str()), 0);
  }
  void Touch(const std::string& rel) { std::ofstream((dir_ + "/" + rel).c_str()) << "x"; }
  testsupport::TempDir tmp_;
  std::string dir_;
};

TEST_F(EvalSymlinksTest, ResolvesLinks) {
  Mkdir("a");
  Mkdir("a/b");
  Touch("a/b/f");
  Link("a/b", "rel");               // relative target against its directory
  Link(dir_ + "/a", "abs");         // absolute target from the root
  Link("../b", "a/b/up");           // .. inside a target
  Link("rel", "chain");             // a link to a link
  Link("f", "a/b/flink");
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {dir_ + "/rel/f", dir_ + "/a/b/f"},
      {dir_ + "/abs/b/f", dir_ + "/a/b/f"},
      {dir_ + "/chain", dir_ + "/a/b"},
      {dir_ + "/a/b/up/f", dir_ + "/a/b/f"},
      {dir_ + "/rel/flink", dir_ + "/a/b/f"},
      {dir_ + "//a/./b/../b/", dir_ + "/a/b"},
      {dir_ + "/rel/..", dir_ + "/a"},  // .. applies after resolving, as the kernel does
      {"/", "/"},
      // No link on the way: the path is its own resolution.
      {dir_ + "/a/b/f", dir_ + "/a/b/f"},
      {dir_ + "/a/b", dir_ + "/a/b"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = EvalSymlinks(c.in);
    EXPECT_EQ(r.err, nullptr) << c.in << ": " << ErrorText(r.err);
    EXPECT_EQ(r.value, c.want) << c.in;
  }
}

TEST_F(EvalSymlinksTest, RelativePathStaysRelative) {
  Mkdir("a");
  Link("a", "l");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Result<std::string> r = EvalSymlinks("l");
  Result<std::string> r2 = EvalSymlinks("l/../l");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r.value, "a");
  EXPECT_EQ(r2.value, "a");
}

TEST_F(EvalSymlinksTest, FailuresGoThroughDecodeError) {
  Touch("file");
  Link("loop2", "loop1");
  Link("loop1", "loop2");
  Link("missing", "dangling");
  EXPECT_EQ(EvalSymlinks(dir_ + "/nope/x").err, kErrNotFound);
  EXPECT_EQ(EvalSymlinks(dir_ + "/dangling").err, kErrNotFound);
  EXPECT_EQ(EvalSymlinks(dir_ + "/loop1").err, kErrFileSystem);
  EXPECT_EQ(EvalSymlinks(dir_ + "/file/x").err, kErrFileSystem);  // not a directory
  EXPECT_EQ(EvalSymlinks(std::string("/tmp\0x", 6)).err, kErrInvalidArgument);
}

}  // namespace
}  // namespace xoq
