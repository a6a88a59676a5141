/*
 * Runs the finalizer through its factory and checks the order, number and outcome of the attribute
 * changes. RecordingDir stands in for a directory and appends each ChangeAttr call to a Log shared
 * by the test, which also tracks how many calls overlap. A test adds records, calls Finalize once
 * and only then reads the log; that needs no lock, because Finalize returns after its last task
 * has left ChangeAttr. One test uses real directories instead, since the fakes hold no attributes
 * read earlier.
 */
#include "pkgs/xoqarc/extract/finalizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

// What the directories saw, in the order of the calls.
struct Log {
  // Guards calls only; the counters below are atomic and are updated outside the lock, so that
  // overlapping calls can be seen.
  std::mutex mu;
  std::vector<std::string> calls;  // "path mode"
  std::atomic<int> active{0}, peak{0};
};

class RecordingDir final : public testsupport::FakeFile {
 public:
  // The log is borrowed and must outlive the directory; a null fail makes ChangeAttr succeed.
  RecordingDir(const std::string& p, Log* log, Error fail = nullptr) : log_(log), fail_(std::move(fail)) {
    path = p;
    type = XOQType::kDirectory;
  }
  Error ChangeAttr(const FileAttributesSetter& a) override {
    int now = log_->active.fetch_add(1) + 1;
    int peak = log_->peak.load();
    // A failed exchange reloads peak, so the loop ends once the stored maximum is at least now,
    // whoever stored it.
    while (now > peak && !log_->peak.compare_exchange_weak(peak, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(log_->mu);
      // The mode is logged in decimal: 0500 becomes "320", 0555 "365" and 0700 "448".
      log_->calls.push_back(*path + " " + std::to_string(a.Mode()) + (a.HasModTime() ? " t" : ""));
    }
    log_->active.fetch_sub(1);
    return fail_;
  }

 private:
  Log* log_;
  Error fail_;
};

class Settings final : public PerformanceSettingsProvider {
 public:
  Settings(int64_t batch, int64_t batches) : batch_(batch), batches_(batches) {}
  int64_t GetBatchSize() const override { return batch_; }
  int64_t GetMaxConcurrentBatches() const override { return batches_; }
  int64_t GetMaxConcurrentDirs() const override { return 1; }

 private:
  int64_t batch_, batches_;
};

AttributesBuilder Mode(uint32_t m) {
  AttributesBuilder b;
  b.AddMode(m);
  return b;
}

TEST(FileAttributesFinalizer, NothingAddedIsSuccess) {
  auto f = NewFileAttributesFinalizer();
  // With no records the lowest depth is still the int64 maximum and the highest is 0, so the level
  // loop never starts.
  EXPECT_TRUE(f->Finalize(Settings(60, 4)));
}

// Deepest first whatever the order added; within a level in the order
// added (one batch), the same directory twice included.
TEST(FileAttributesFinalizer, DeepestFirstThenInOrderAdded) {
  Log log;
  auto f = NewFileAttributesFinalizer();
  f->AddFile(std::make_shared<RecordingDir>("/d/a", &log), Mode(0500));
  AttributesBuilder with_time = Mode(0500);
  with_time.AddModTime({7, 0});
  f->AddFile(std::make_shared<RecordingDir>("/d/a/b", &log), with_time);
  f->AddFile(std::make_shared<RecordingDir>("/d", &log), Mode(0555));
  f->AddFile(std::make_shared<RecordingDir>("/d/c", &log), Mode(0700));
  f->AddFile(std::make_shared<RecordingDir>("/d/a", &log), Mode(0555));
  EXPECT_TRUE(f->Finalize(Settings(60, 4)));
  // Slashes give the depth: "/d/a/b" has 3, "/d/a" and "/d/c" have 2, "/d" has 1. The order inside
  // a level is exact only because its three records fit one batch of 60.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"/d/a/b 320 t", "/d/a 320", "/d/c 448", "/d/a 365", "/d 365"}));
}

TEST(FileAttributesFinalizer, AFailureIsPrintedAndTheOthersGoOn) {
  Log log;
  auto f = NewFileAttributesFinalizer();
  f->AddFile(std::make_shared<RecordingDir>("/x/a", &log), Mode(0500));
  f->AddFile(std::make_shared<RecordingDir>("/x/b", &log, Errorf("chmod /x/b: {}", Wrap(kErrPermissionDenied))),
             Mode(0500));
  f->AddFile(std::make_shared<RecordingDir>("/x", &log), Mode(0500));
  testsupport::OutputCapture cap(testsupport::OutputCapture::kStderrOnly);
  EXPECT_FALSE(f->Finalize(Settings(1, 1)));
  EXPECT_EQ(cap.TakeErr(), "error while changing file attributes chmod /x/b: Permission denied\n");
  EXPECT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls.back(), "/x 320");
}

// 130 records of one level in batches of 60 with two batches at once, from
// many adding threads, on a pool capped at two threads: all applied, never
// more than two at once.
TEST(FileAttributesFinalizer, BatchesOfALevelFromAConcurrentWalk) {
  // The thread cap outlives the test, so it is put back before the first ASSERT, which could leave
  // the function early.
  const int saved = GetMaxThreads();
  SetMaxThreads(2);
  Log log;
  auto f = NewFileAttributesFinalizer();
  std::vector<std::thread> adders;
  for (int t = 0; t < 5; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < 26; ++i) {
        // t * 26 + i gives each of the 130 records its own name, 0 to 129, so a repeated name
        // would mean a record applied twice.
        f->AddFile(std::make_shared<RecordingDir>("/l/" + std::to_string(t * 26 + i), &log), Mode(0500));
      }
      f->AddFile(std::make_shared<RecordingDir>("/l/deep/" + std::to_string(t), &log), Mode(0700));
    });
  }
  for (auto& a : adders) a.join();
  EXPECT_TRUE(f->Finalize(Settings(60, 2)));
  SetMaxThreads(saved);
  ASSERT_EQ(log.calls.size(), 135u);
  // The five deeper records come first even here, as a level starts only after the one below it
  // has ended.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log.calls[i].rfind("/l/deep/", 0), 0u) << log.calls[i];
  std::vector<std::string> shallow(log.calls.begin() + 5, log.calls.end());
  std::sort(shallow.begin(), shallow.end());
  EXPECT_EQ(std::unique(shallow.begin(), shallow.end()), shallow.end());
  EXPECT_LE(log.peak.load(), 2);
}

// Two records of one directory through two entries, each holding the
// attributes it read earlier (a directory extracted twice): the later one
// wins although its entry believes the mode is already set.
TEST(FileAttributesFinalizer, AppliesAgainstTheDirectoryAsItIsNow) {
  testsupport::TempDir t;
  t.MakeDir("d", 0755);
  Result<FileSystemPtr> fs = local::NewLocalFileSystem();
  ASSERT_TRUE(fs.ok());
  FilePtr dst = fs.value->GetFile(t.path()).value;
  FilePtr first = dst->Lookup("d").value;
  FilePtr second = dst->Lookup("d").value;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto f = NewFileAttributesFinalizer();
  // Both entries were looked up while the mode was 0755. The first record changes it to 0555, so
  // the second must really set 0755 again.
  f->AddFile(first, Mode(mode::kDir | 0555));
  f->AddFile(second, Mode(mode::kDir | 0755));
  EXPECT_TRUE(f->Finalize(Settings(60, 1)));
  struct stat st {};
  ASSERT_EQ(::lstat(t.Sub("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(FileAttributesFinalizerDeathTest, OwnershipIsNotForTheEnd) {
  // The threadsafe style runs the death test in a freshly started process, which matters when
  // other threads may already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Log log;
  auto f = NewFileAttributesFinalizer();
  AttributesBuilder b = Mode(0500);
  b.AddUID("0");
  EXPECT_DEATH(f->AddFile(std::make_shared<RecordingDir>("/d", &log), b), "only mode and times");
}

}  // namespace
}  // namespace xoq::xoqarc
