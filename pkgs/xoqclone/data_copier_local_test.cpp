// The data copier on the OS backend: holes in real files, and copies that
// need two open files each while open-file units are few.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pkgs/xoqclone/clone_test_util.h"
#include "pkgs/xoqclone/data_copier.h"
#include "pkgs/xoqcore/local/process_state.h"

namespace xoq::xoqclone {
namespace {

using clonetest::CopierOptions;
using clonetest::CopyRun;
using clonetest::LocalTrees;
using testsupport::OutputCapture;

constexpr uint64_t kChunk = 64 * 1024;
constexpr off_t kSize = 16 * kChunk;

// Data in chunks 0 and 8 (4 KiB each), holes everywhere else, the last
// seven chunks included: a sparse file of 1 MiB. dense: the same bytes
// with the zeros written out.
void WriteSource(const std::string& path, bool dense) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  if (dense) {
    std::string zeros(kSize, '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
  }
  std::string data(4096, 'x');
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), 4096);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 8 * kChunk), 4096);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  ::fsync(fd);
  ::close(fd);
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// Length and content always match; the copy's blocks show where holes were
// left: never (every byte written), always (only the two data chunks),
// auto (as the source: holes for a sparse source, none for a dense one).
TEST(DataCopierLocalTest, SparseModesOnRealFiles) {
  const struct {
    SparseMode mode;
    bool dense_source;
    bool want_holes;
  } cases[] = {
      {SparseNever, false, false}, {SparseAlways, false, true}, {SparseAlways, true, true},
      {SparseAuto, false, true},   {SparseAuto, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.dense_source ? " dense" : " sparse"));
    LocalTrees t;
    WriteSource(t.Src("f"), c.dense_source);
    {
      CopyRun run(t, CopierOptions{.chunk = kChunk, .verbose = false, .sparse = c.mode});
      run.Enqueue("f");
      run.Finish();
      EXPECT_EQ(run.Code(), 0);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(t.Dst("f")), testsupport::ReadWholeFile(t.Src("f")));
    struct stat st = Stat(t.Dst("f"));
    EXPECT_EQ(st.st_size, kSize);
    const int64_t used = static_cast<int64_t>(st.st_blocks) * 512;
    if (c.want_holes) {
      EXPECT_LE(used, static_cast<int64_t>(2 * kChunk));
    } else {
      EXPECT_GE(used, static_cast<int64_t>(kSize));
    }
  }
}

// A copy needs its source and its destination open at once. With 16
// open-file units and 64 file slots, tasks that each took one unit could
// otherwise wait for a second one for ever.
TEST(DataCopierLocalTest, FewOpenFileUnitsManyFileSlots) {
  local::SetOpenFileSemaphoreSizeForTest(16);
  LocalTrees t;
  for (int i = 0; i < 200; ++i) t.Add(t.SrcRoot(), "f" + std::to_string(i) + "=" + std::string(i, 'a' + i % 26));
  {
    OutputCapture cap;
    CopyRun run(t, CopierOptions{.chunk = 16, .verbose = false, .max_files = 64, .max_copies = 64, .queue = 256});
    // Prepared first, so that the file tasks start all at once.
    std::vector<XoqCloneFilePtr> files;
    for (int i = 0; i < 200; ++i) files.push_back(run.Prepare("f" + std::to_string(i)));
    for (const XoqCloneFilePtr& f : files) run.dc().EnqueueRequest(f, nullptr, f->Name());
    run.Finish();
    cap.Stop();
    EXPECT_EQ(run.Code(), 0) << cap.Err();
  }
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(testsupport::ReadWholeFile(t.Dst(name)), std::string(i, 'a' + i % 26)) << name;
  }
  EXPECT_EQ(local::CurrentOpenFileUnits()->Available(), 16);
  local::SetOpenFileSemaphoreSizeForTest(3996);
}

}  // namespace
}  // namespace xoq::xoqclone
