#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/local/process_state.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::local {
namespace {

using testsupport::TempDir;

using namespace std::chrono_literals;

class OpenFileUnitsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetOpenFileSemaphoreSizeForTest(3996); }
  FilePtr Get(const std::string& path) {
    Result<FileSystemPtr> fs = NewLocalFileSystem();
    Result<FilePtr> f = fs.value->GetFile(path);
    EXPECT_TRUE(f.ok()) << path;
    return f.value;
  }
};

TEST_F(OpenFileUnitsTest, DefaultSizeAndDirectoryShare) {
  EXPECT_EQ(CurrentOpenFileUnits()->Size(), 3996);
  EXPECT_LT(CurrentOpenFileUnits()->DirectoryCap(), 3996);
  SetOpenFileSemaphoreSizeForTest(4);
  EXPECT_EQ(CurrentOpenFileUnits()->DirectoryCap(), 3);
}

// With every unit a directory may take held by open directories, another
// directory waits while a file still opens.
TEST_F(OpenFileUnitsTest, AThreadSeesUnitsReplacedAfterItLookedThemUp) {
  // Threads keep the units they looked up; a replacement must still reach
  // a thread that looked them up before it.
  std::atomic<int> step{0};
  int64_t before = 0, after = 0;
  std::thread t([&] {
    before = CurrentOpenFileUnits()->Size();
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    after = CurrentOpenFileUnits()->Size();
  });
  while (step.load() != 1) std::this_thread::yield();
  SetOpenFileSemaphoreSizeForTest(7);
  step.store(2);
  t.join();
  EXPECT_EQ(before, 3996);
  EXPECT_EQ(after, 7);
  EXPECT_EQ(CurrentOpenFileUnits()->Size(), 7);
}

TEST_F(OpenFileUnitsTest, FilesAlwaysFindAUnit) {
  SetOpenFileSemaphoreSizeForTest(4);
  TempDir t;
  for (int i = 0; i < 4; ++i) t.MakeDir("d" + std::to_string(i));
  t.WriteFile("f", "x");
  std::vector<ReadDirIterPtr> open;
  for (int i = 0; i < 3; ++i) {
    Result<ReadDirIterPtr> it = Get(t.Sub("d" + std::to_string(i)))->ReadDirectory();
    ASSERT_TRUE(it.ok());
    open.push_back(it.value);
  }
  std::atomic<bool> fourth{false};
  FilePtr d3 = Get(t.Sub("d3"));
  std::thread waiter([&] {
    Result<ReadDirIterPtr> it = d3->ReadDirectory();
    fourth = it.ok();
    if (it.ok()) it.value->Close();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fourth.load());

  Result<FileIOSessionPtr> s = Get(t.Sub("f"))->Open(XOQFlag::kRead);
  ASSERT_TRUE(s.ok()) << "a file must not wait behind directories";
  s.value->Close();

  // Failed opens use up nothing.
  FilePtr missing = Get(t.Sub("f"));
  ::unlink(t.Sub("f").c_str());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(missing->Open(XOQFlag::kRead).ok());

  open[0]->Close();
  waiter.join();
  EXPECT_TRUE(fourth.load());
  for (auto& it : open) it->Close();
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), 4);
}

// Tasks that each hold an open directory while opening files finish even
// when there are more of them than units.
TEST_F(OpenFileUnitsTest, DirectoriesWaitingOnFilesDoNotDeadlock) {
  SetOpenFileSemaphoreSizeForTest(4);
  SetMaxThreads(16);
  TempDir t;
  for (int i = 0; i < 12; ++i) {
    t.MakeDir("d" + std::to_string(i));
    t.WriteFile("d" + std::to_string(i) + "/f", "data");
  }
  WaitGroup wg;
  std::atomic<int> done{0};
  for (int i = 0; i < 12; ++i) {
    FilePtr d = Get(t.Sub("d" + std::to_string(i)));
    wg.Add(1);
    Spawn([&, d] {
      Result<ReadDirIterPtr> it = d->ReadDirectory();
      if (it.ok()) {
        // Like a walker's batch: the entries are worked on while the
        // directory stays open.
        DirBatch b = it.value->Next(1);
        std::this_thread::sleep_for(5ms);
        for (int k = 0; k < 3; ++k) {
          Result<FileIOSessionPtr> s = d->Lookup("f").value->Open(XOQFlag::kRead);
          if (s.ok()) s.value->Close();
        }
        it.value->Close();
        done++;
      }
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 12);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), 4);
}

// A reservation takes its units at once; the thread's opens use them, each
// open file still gives its unit back when closed, and what no open used
// goes back when the reservation ends.
TEST_F(OpenFileUnitsTest, ReservationServesThisThreadsOpens) {
  SetOpenFileSemaphoreSizeForTest(3);
  TempDir t;
  t.WriteFile("a", "a");
  t.WriteFile("b", "b");
  std::shared_ptr<OpenFileUnits> units = CurrentOpenFileUnits();
  FilePtr a = Get(t.Sub("a"));
  FilePtr b = Get(t.Sub("b"));
  {
    FileUnitsReservation r(2);
    EXPECT_EQ(units->Available(), 1);
    Result<FileIOSessionPtr> sa = a->Open(XOQFlag::kRead);
    ASSERT_TRUE(sa.ok());
    Result<FileIOSessionPtr> sb = b->Open(XOQFlag::kWrite);
    ASSERT_TRUE(sb.ok());
    EXPECT_EQ(r.Left(), 0);
    EXPECT_EQ(units->Available(), 1);
    sa.value->Close();
    sb.value->Close();
    EXPECT_EQ(units->Available(), 3);
  }
  {
    FileUnitsReservation r(2);
    Result<FileIOSessionPtr> sa = a->Open(XOQFlag::kRead);
    ASSERT_TRUE(sa.ok());
    // A failed open gives its reserved unit back at once.
    t.WriteFile("gone", "g");
    FilePtr gone = Get(t.Sub("gone"));
    ::unlink(t.Sub("gone").c_str());
    EXPECT_FALSE(gone->Open(XOQFlag::kRead).ok());
    EXPECT_EQ(r.Left(), 0);
    EXPECT_EQ(units->Available(), 2);
    sa.value->Close();
  }
  EXPECT_EQ(units->Available(), 3);
  {
    FileUnitsReservation r(2);
    Result<FileIOSessionPtr> sa = a->Open(XOQFlag::kRead);
    ASSERT_TRUE(sa.ok());
    EXPECT_EQ(r.Left(), 1);
    sa.value->Close();
  }
  EXPECT_EQ(units->Available(), 3);
  {
    // No more than the whole set is reserved.
    FileUnitsReservation r(5);
    EXPECT_EQ(r.Left(), 3);
    EXPECT_EQ(units->Available(), 0);
  }
  EXPECT_EQ(units->Available(), 3);
}

// Tasks that each need two files open at once never wait on each other
// when each takes its pair in one step, however few units there are.
TEST_F(OpenFileUnitsTest, PairsTakenInOneStepNeverDeadlock) {
  SetOpenFileSemaphoreSizeForTest(3);
  SetMaxThreads(32);
  TempDir t;
  for (int i = 0; i < 64; ++i) t.WriteFile("f" + std::to_string(i), "data");
  WaitGroup wg;
  std::atomic<int> done{0};
  for (int i = 0; i < 64; ++i) {
    FilePtr src = Get(t.Sub("f" + std::to_string(i)));
    FilePtr dst = Get(t.Sub("f" + std::to_string((i + 1) % 64)));
    wg.Add(1);
    Spawn([&, src, dst] {
      FileUnitsReservation r(2);
      Result<FileIOSessionPtr> s = src->Open(XOQFlag::kRead);
      std::this_thread::sleep_for(1ms);
      Result<FileIOSessionPtr> d = dst->Open(XOQFlag::kRead);
      if (s.ok() && d.ok()) done++;
      if (s.ok()) s.value->Close();
      if (d.ok()) d.value->Close();
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 64);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), 3);
}

// The entries of a directory read to the end share a descriptor of it
// opened again for their calls: it takes an open-file unit only when one is
// free at once (a batch task must never wait for one), and gives it back
// with the last call.
TEST_F(OpenFileUnitsTest, EntriesOfADirectoryReadToTheEndNeverWaitForAUnit) {
  SetOpenFileSemaphoreSizeForTest(4);
  TempDir t;
  t.MakeDir("d");
  for (int i = 0; i < 3; ++i) t.WriteFile("d/f" + std::to_string(i), "x", 0644);
  for (int i = 0; i < 3; ++i) t.MakeDir("busy" + std::to_string(i));
  Result<ReadDirIterPtr> it = Get(t.Sub("d"))->ReadDirectory();
  ASSERT_TRUE(it.ok());
  std::vector<FilePtr> listed;
  while (it.value->HasNext()) {
    for (const FilePtr& f : it.value->Next(10).files) listed.push_back(f);
  }
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_EQ(CurrentOpenFileUnits()->Available(), 4);  // given back at the end of the reading

  // Every unit a directory may take is held: the call opens the directory
  // for itself.
  std::vector<ReadDirIterPtr> busy;
  for (int i = 0; i < 3; ++i) {
    Result<ReadDirIterPtr> b = Get(t.Sub("busy" + std::to_string(i)))->ReadDirectory();
    ASSERT_TRUE(b.ok());
    busy.push_back(b.value);
  }
  AttributesBuilder mode;
  mode.AddMode(0600);
  ASSERT_EQ(listed[0]->ChangeAttr(mode), nullptr);
  for (const ReadDirIterPtr& b : busy) b->Close();
  busy.clear();

  for (std::size_t i = 1; i < listed.size(); ++i) ASSERT_EQ(listed[i]->ChangeAttr(mode), nullptr);
  EXPECT_EQ(CurrentOpenFileUnits()->Available(), 4);
  for (int i = 0; i < 3; ++i) {
    struct stat st;
    ASSERT_EQ(::lstat(t.Sub("d/f" + std::to_string(i)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << i;
  }
}

}  // namespace
}  // namespace xoq::local
