// The extract operation run in this process with the pool capped at a few
// threads: entry tasks wait for their data, their records, their writes and
// the chunk budget, and none of that may wait for a task still queued.
#include "pkgs/xoqarc/extract/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>

#include "pkgs/xoqarc/archive_for_test.h"
#include "pkgs/xoqcore/common/task.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

using tartest::BlockSpec;
using tartest::EndOfArchive;
using tartest::File;
using tartest::Member;

std::string Link(char type, const std::string& name, const std::string& target) {
  BlockSpec s;
  s.name = name;
  s.type = type;
  s.linkname = target;
  return Member(s);
}

std::string Archive() {
  std::string a;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 30; ++f) {
      const std::string name = "d" + std::to_string(d) + "/sub/f" + std::to_string(f);
      // Hard links to members before and after them.
      if (f % 7 == 3) {
        a += Link('1', name, "d" + std::to_string(d) + "/sub/f" + std::to_string(f + 1));
        continue;
      }
      if (f % 7 == 5) {
        a += Link('1', name, "d" + std::to_string(d) + "/sub/f0");
        continue;
      }
      a += File(name, std::string(100 + d * 10 + f, static_cast<char>('a' + f % 26)));
    }
    a += Link('2', "d" + std::to_string(d) + "/up", "/");
    a += File("big" + std::to_string(d), std::string(20000 + d, 'b'));
  }
  a += File("dup", "first") + File("dup", "second");
  return a + EndOfArchive();
}

// Extracts Archive() with the pool capped at threads and walk batches of
// batch entries (0: the local disk's); gives the result of Execute.
Error ExtractConcurrently(const testsupport::TempDir& tmp, int threads, int64_t batch) {
  const int cap = GetMaxThreads();
  SetMaxThreads(threads);
  auto base = std::make_shared<XoqarcBase>();
  base->Context().Watcher().StartWatchingMounts();
  base->ArchivePath = tmp.Sub("a.tar");
  base->ChunkSize = 1024;
  base->ConcurrentChunks = 2;
  base->EntryDataChanSize = 2;
  base->EntryProcessConcurrency = 50;
  Error err;
  {
    Extract ex(base, {}, tmp.Sub("dst"), false, false);
    ex.SetWalkBatchForTest(batch);
    err = ex.Execute();
  }
  SetMaxThreads(cap);
  return err;
}

// Threads, and the walk's batch: the local disk's (a task per directory's
// run of members) and the short one NFS destinations get (tasks meeting in
// every directory).
class ExtractCapped : public ::testing::TestWithParam<std::tuple<int, int64_t>> {};

TEST_P(ExtractCapped, Finishes) {
  testsupport::TempDir tmp;
  tmp.WriteFile("a.tar", Archive());
  tmp.MakeDir("dst");
  testsupport::OutputCapture quiet(testsupport::OutputCapture::kStderrOnly);
  EXPECT_EQ(ExtractConcurrently(tmp, std::get<0>(GetParam()), std::get<1>(GetParam())), nullptr);
  EXPECT_EQ(testsupport::ReadWholeFile(tmp.Sub("dst/dup")), "second");
  EXPECT_EQ(testsupport::ReadWholeFile(tmp.Sub("dst/big7")), std::string(20007, 'b'));
  for (int d = 0; d < 20; ++d) {
    const std::string sub = tmp.Sub("dst/d" + std::to_string(d) + "/sub/");
    struct stat a, b;
    ASSERT_EQ(::stat((sub + "f3").c_str(), &a), 0);
    ASSERT_EQ(::stat((sub + "f4").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    ASSERT_EQ(::stat((sub + "f5").c_str(), &a), 0);
    ASSERT_EQ(::stat((sub + "f0").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    char target[8] = {};
    ASSERT_EQ(::readlink(tmp.Sub("dst/d" + std::to_string(d) + "/up").c_str(), target, sizeof target), 1);
    EXPECT_EQ(target[0], '/');
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ExtractCapped,
                         ::testing::Combine(::testing::Values(1, 4, 64), ::testing::Values(int64_t{0}, int64_t{32})));

TEST(GetExistingFileStrategy, OrderAndConflicts) {
  extractFlags f;
  EXPECT_EQ(getExistingFileStrategy(f).value, kOverwrite);
  f.SkipOldFiles = true;
  EXPECT_EQ(getExistingFileStrategy(f).value, kSkipOldFiles);
  f.KeepOldFiles = true;
  Result<ExistingFileStrategy> both = getExistingFileStrategy(f);
  EXPECT_EQ(ErrorText(both.err), "'--keep-old-files' cannot be used with '--skip-old-files'");
  EXPECT_TRUE(Is(both.err, errCannotBeUsedWith));
}

}  // namespace
}  // namespace xoq::xoqarc
