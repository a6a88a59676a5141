#include "pkgs/xoqcore/mounts/mount_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

using std::chrono::milliseconds;

constexpr char kLineD[] = "fs1:/data /mnt/d nfs rw,vers=3 0 0\n";
constexpr char kLineO[] = "fs1:/other /mnt/o nfs rw,vers=3 0 0\n";

constexpr char kDirVar[] = "XOQ_MOUNT_WATCHER_TEST_DIR";

class MountWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death-test child re-runs this set-up in a fresh process: it must
    // find the parent's folder, not make one of its own.
    if (const char* inherited = getenv(kDirVar)) {
      dir_ = inherited;
    } else {
      tmp_.emplace();
      dir_ = tmp_->path();
      setenv(kDirVar, dir_.c_str(), 1);
    }
    table_ = dir_ + "/mounts";
    Rewrite(std::string(kLineD) + kLineO);
  }
  void TearDown() override {
    unsetenv(kDirVar);
  }
  // Replaces the table at once, so a check never sees it half written
  // (the watcher opens the path afresh for every check).
  void Rewrite(const std::string& content) {
    std::string tmp = table_ + ".new";
    std::ofstream(tmp, std::ios::trunc) << content;
    rename(tmp.c_str(), table_.c_str());
  }
  MountInfoPtr Record(const std::string& path) {
    MountInfoParser parser(table_);
    return parser.GetMountPtr(path).value;
  }
  std::shared_ptr<MountWatcher> Start(milliseconds interval) {
    auto w = NewMountWatcher({table_, interval});
    w->StartWatchingMounts();
    return w;
  }
  // In the child: from now until the process ends through Exit, how long it
  // took goes to a file the parent reads.
  void TimeUntilExit() {
    auto start = std::chrono::steady_clock::now();
    std::string file = dir_ + "/elapsed";
    AddExitFlusher([start, file] {
      auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::ofstream(file) << ms;
    });
  }
  long Elapsed() {
    std::ifstream in(dir_ + "/elapsed");
    long ms = -1;
    in >> ms;
    return ms;
  }

  std::optional<testsupport::TempDir> tmp_;  // made by the parent only
  std::string dir_, table_;
};

TEST_F(MountWatcherTest, VanishedMountEndsProcessWithinASecond) {
  EXPECT_EXIT(
      {
        // Output the program buffered before the end must reach its file.
        int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        Stdout().Write("partial listing\n");
        auto w = Start(milliseconds(1000));
        w->AddWatch("/mnt/d/sub", Record("/mnt/d/sub"));
        std::this_thread::sleep_for(milliseconds(1300));  // a tick or so passes unharmed
        Rewrite(kLineO);
        TimeUntilExit();
        std::this_thread::sleep_for(milliseconds(5000));
        _exit(7);
      },
      ::testing::ExitedWithCode(1), "error: Mount /mnt/d was unmounted, exiting.\n");
  long ms = Elapsed();
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 1500);
  std::ifstream out(dir_ + "/stdout");
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "partial listing");
}

TEST_F(MountWatcherTest, ChangedMountEndsProcess) {
  struct Case {
    std::string new_line;
    std::string message;
  };
  const Case cases[] = {
      {"fs1:/data /mnt/d nfs ro,vers=3 0 0\n",  // remounted read-only: only the mode differs
       "error: Mount /mnt/d was changed. Original mount was fs1:/data, mounted at /mnt/d, current is fs1:/data, "
       "mounted at /mnt/d."},
      {"fs2:/elsewhere /mnt/d nfs rw,vers=3 0 0\n",
       "error: Mount /mnt/d was changed. Original mount was fs1:/data, mounted at /mnt/d, current is "
       "fs2:/elsewhere, mounted at /mnt/d."},
      {"fs1:/data /mnt/d nfs rw,vers=4.1 0 0\n",
       "error: Mount /mnt/d was changed. Original mount was fs1:/data, mounted at /mnt/d, current is fs1:/data, "
       "mounted at /mnt/d."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_line);
    Rewrite(std::string(kLineD) + kLineO);
    EXPECT_EXIT(
        {
          auto w = Start(milliseconds(100));
          w->AddWatch("/mnt/d", Record("/mnt/d"));
          std::this_thread::sleep_for(milliseconds(300));
          Rewrite(c.new_line + kLineO);
          std::this_thread::sleep_for(milliseconds(5000));
          _exit(7);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.message));
  }
}

TEST_F(MountWatcherTest, UnreadableTableEndsProcess) {
  EXPECT_EXIT(
      {
        auto w = Start(milliseconds(100));
        w->AddWatch("/mnt/d", Record("/mnt/d"));
        unlink(table_.c_str());
        std::this_thread::sleep_for(milliseconds(5000));
        _exit(7);
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("error checking mount: open " + table_ + ": no such file or directory\n"));
}

TEST_F(MountWatcherTest, UnwatchedAndUnchangedMountsAreLeftAlone) {
  EXPECT_EXIT(
      {
        debuglog::Discard();
        auto w = Start(milliseconds(50));
        w->AddWatch("/mnt/o", Record("/mnt/o"));
        w->AddWatch("/mnt/d", Record("/mnt/d"));
        w->RemoveWatch("/mnt/d");
        w->RemoveWatch("/never/watched");
        Rewrite(kLineO);  // /mnt/d goes, /mnt/o stays as it was
        std::this_thread::sleep_for(milliseconds(600));
        // A second AddWatch of one path replaces its record; one RemoveWatch
        // removes it.
        w->AddWatch("/mnt/o", Record("/mnt/o"));
        w->AddWatch("/mnt/o", Record("/mnt/o"));
        w->RemoveWatch("/mnt/o");
        Rewrite("");
        std::this_thread::sleep_for(milliseconds(300));
        fprintf(stderr, "survived\n");
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "survived");
}

TEST_F(MountWatcherTest, AddWatchWithoutRecordIsProgrammingError) {
  EXPECT_DEATH(
      {
        auto w = Start(milliseconds(1000));
        w->AddWatch("/mnt/d", nullptr);
      },
      "Calling AddWatch with nil MountInfo");
}

TEST_F(MountWatcherTest, ManyTasksAddAndRemoveConcurrently) {
  auto w = Start(milliseconds(5));
  MountInfoPtr rec = Record("/mnt/d");
  ASSERT_NE(rec, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string path = "/mnt/d/t" + std::to_string(t) + "/" + std::to_string(i);
        w->AddWatch(path, rec);
        w->RemoveWatch(path);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every watch is gone again, so dropping the line ends nothing.
  Rewrite(kLineO);
  std::this_thread::sleep_for(milliseconds(50));
}

}  // namespace
}  // namespace xoq
