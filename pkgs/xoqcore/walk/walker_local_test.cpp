// The walker over the OS backend: a walk visits exactly what find lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "pkgs/xoqcore/walk/walker_test_util.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

// Leaves an empty file. O_CREAT without O_EXCL accepts a path that exists already, and the parent
// directory has to be there.
void Touch(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// Creates one level and no parents, so callers work from the top down.
void Mkdir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Lists the tree by running find. The option -mindepth 1 leaves out dir itself, since a walk does
// not hand out its root. The path goes into single quotes, so it must not contain one. If popen
// fails the set stays empty, which the size check in the test rejects.
std::set<std::string> Find(const std::string& dir) {
  std::set<std::string> out;
  std::string cmd = "find '" + dir + "' -mindepth 1";
  FILE* p = popen(cmd.c_str(), "r");
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    std::string s(line);
    // fgets keeps the newline, which would make every path differ from the walker's.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.insert(s);
  }
  if (p) pclose(p);
  return out;
}

class WalkerLocalTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // A wide directory (several getdents64 reads), a deep chain, links,
    // a named pipe, an empty directory and a name with a space.
    Mkdir(dir_ + "/wide");
    for (int i = 0; i < 1500; ++i) Touch(fmt::format("{}/wide/file-with-a-longer-name-{}", dir_, i));
    std::string deep = dir_;
    for (int i = 0; i < 30; ++i) {
      deep += fmt::format("/level{}", i);
      Mkdir(deep);
      Touch(deep + "/f");
    }
    for (int i = 0; i < 40; ++i) {
      std::string d = fmt::format("{}/d{}", dir_, i);
      Mkdir(d);
      for (int j = 0; j < 5; ++j) {
        Mkdir(fmt::format("{}/s{}", d, j));
        Touch(fmt::format("{}/s{}/x", d, j));
      }
    }
    Mkdir(dir_ + "/empty");
    Touch(dir_ + "/with space");
    // find does not follow links by default, so the expected set holds the link itself and nothing
    // below it.
    ASSERT_EQ(symlink("wide", (dir_ + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir_ + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  }
  testsupport::TempDir tmp_;
  std::string dir_;
};

TEST_F(WalkerLocalTest, VisitsWhatFindLists) {
  Result<FileSystemPtr> fs = local::NewLocalFileSystem();
  XOQ_ASSERT_OK(fs);
  std::set<std::string> want = Find(dir_);
  // Guards against comparing two nearly empty sets. SetUp creates 2006 entries, 1501 of them for
  // wide and its files.
  ASSERT_GT(want.size(), 1700u);
  for (WalkerStrategy strategy : {kWalkerStrategyQueue, kWalkerStrategyIterators}) {
    SCOPED_TRACE(strategy);
    Result<FilePtr> root = fs.value->GetFile(dir_);
    XOQ_ASSERT_OK(root);
    std::mutex mu;
    std::set<std::string> seen;
    size_t calls = 0;
    walktest::Settings settings(60, 50, 50);
    auto w = NewWalkerBuilder(
        settings, [](const FilePtr&) { return true; },
        [&](const FileBatch& b) {
          std::lock_guard<std::mutex> lock(mu);
          for (const FilePtr& f : b) {
            seen.insert(f->Path());
            ++calls;
          }
        },
        strategy == kWalkerStrategyQueue ? DirectoryCompletionFunc([](const FilePtr&) {}) : nullptr, strategy);
    EXPECT_EQ(w->Walk(root.value), nullptr);
    // calls counts every entry while the set drops repeats, so equal numbers mean no path came
    // twice.
    EXPECT_EQ(calls, seen.size()) << "an entry was handed out twice";
    EXPECT_EQ(seen, want);
  }
}

}  // namespace
}  // namespace xoq
