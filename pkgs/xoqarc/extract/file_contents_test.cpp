#include "pkgs/xoqarc/extract/file_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkgs/xoqarc/extract/extract_test_util.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

using testing::ExpectedData;
using testing::NewHeader;
using testing::QueuedEntry;
using testing::RecordingFile;
using testing::RecordingSession;
using Write = RecordingSession::Write;

constexpr int64_t kChunk = 524288;

struct Fixture {
  explicit Fixture(int64_t concurrent_chunks = 8, int64_t pool_chunks = 16)
      : pool(kChunk, pool_chunks), shared(Settings(concurrent_chunks), &pool, nullptr) {}
  static ExtractSettings Settings(int64_t concurrent_chunks) {
    ExtractSettings s;
    s.concurrentChunks = concurrent_chunks;
    return s;
  }
  ChunkPool pool;
  ExtractShared shared;
};

// Each chunk at the sum of the lengths before it; the last one short. The
// table also covers an empty member (opened and closed, nothing written)
// and short writes, which writeFull finishes.
TEST(ExtractRegularFileContents, ChunksAtTheirOffsets) {
  struct Case {
    int64_t size;
    std::size_t max_write;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {2 * kChunk + 1, SIZE_MAX, {{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, 1}}},
      {0, SIZE_MAX, {}},
      {kChunk, SIZE_MAX, {{0, kChunk}}},
      {kChunk + 10, 200000,
       {{0, 200000}, {200000, 200000}, {400000, 124288}, {kChunk, 10}}},
  };
  for (const Case& c : cases) {
    Fixture fx;
    auto session = std::make_shared<RecordingSession>();
    session->max_write = c.max_write;
    auto file = std::make_shared<RecordingFile>(session);
    QueuedEntry entry(NewHeader("f", TypeReg, 0644, static_cast<uint64_t>(c.size)));
    entry.QueueData(fx.pool, c.size);
    EXPECT_EQ(extractRegularFileContents(fx.shared, &entry, file), nullptr) << c.size;
    EXPECT_EQ(file->opened_for, XOQFlag::kWrite);
    EXPECT_EQ(session->SortedWrites(), c.writes) << c.size;
    EXPECT_EQ(session->Data(), ExpectedData(c.size)) << c.size;
    EXPECT_EQ(session->closes.load(), 1);
    EXPECT_EQ(fx.pool.Outstanding(), 0) << "every chunk back in the pool";
    EXPECT_EQ(fx.shared.totalChunkThrottle.Available(), 8);
  }
}

// The first failing write is the result, and no chunk is taken once it is
// stored: with one unit, a second chunk (taken before the failure was
// known) waits for the failing write's unit, which comes back after the
// failure is stored, so at most two chunks are taken. The second is still
// written. The rest stay on the entry, and its release gives them back.
TEST(ExtractRegularFileContents, AFailedWriteStopsTakingChunks) {
  Fixture fx(/*concurrent_chunks=*/1);
  auto session = std::make_shared<RecordingSession>();
  session->fail_offset = 0;
  session->fail_err = Errorf("write x: {}", Wrap(kErrIO));
  auto file = std::make_shared<RecordingFile>(session);
  QueuedEntry entry(NewHeader("f", TypeReg, 0644, 6 * kChunk));
  entry.QueueData(fx.pool, 6 * kChunk);
  Error err = extractRegularFileContents(fx.shared, &entry, file);
  EXPECT_TRUE(Is(err, kErrIO)) << ErrorText(err);
  EXPECT_EQ(ErrorText(err), "write x: I/O error");
  const int taken = entry.taken();
  ASSERT_TRUE(taken == 1 || taken == 2) << taken;
  const std::vector<Write> expected = taken == 2 ? std::vector<Write>{{kChunk, kChunk}} : std::vector<Write>{};
  EXPECT_EQ(session->SortedWrites(), expected);
  EXPECT_EQ(session->closes.load(), 1);
  EXPECT_EQ(fx.pool.Outstanding(), 6 - taken);
  entry.Release();
  EXPECT_EQ(fx.pool.Outstanding(), 0);
}

// A local file's chunks are written one at a time (more writers would
// only wait for the file's lock in the kernel), while the entry task takes
// the next chunk: with the first write held, the second chunk is taken but
// not written until it ends.
TEST(ExtractRegularFileContents, ALocalFileHasOneWriteUnderWay) {
  Fixture fx;
  auto session = std::make_shared<RecordingSession>();
  session->hold_first = true;
  auto file = std::make_shared<RecordingFile>(session);
  ASSERT_EQ(file->NfsServer(), nullptr);
  QueuedEntry entry(NewHeader("f", TypeReg, 0644, 4 * kChunk));
  entry.QueueData(fx.pool, 4 * kChunk);
  Error err = kErrIO;
  WaitGroup done;
  done.Add();
  Spawn([&] {
    err = extractRegularFileContents(fx.shared, &entry, file);
    done.Done();
  });
  while (entry.taken() < 2) std::this_thread::yield();
  // Time for a second write to start, were one handed out.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entry.taken(), 2);
  session->release_first = true;
  done.Wait();
  EXPECT_EQ(err, nullptr) << ErrorText(err);
  EXPECT_EQ(session->most_at_once.load(), 1);
  EXPECT_EQ(session->Data(), ExpectedData(4 * kChunk));
}

TEST(ExtractRegularFileContents, OpenAndCloseFailures) {
  {
    Fixture fx;
    auto file = std::make_shared<RecordingFile>(std::make_shared<RecordingSession>());
    file->open_err = kErrPermissionDenied;
    QueuedEntry entry(NewHeader("f", TypeReg, 0644, 10));
    entry.QueueData(fx.pool, 10);
    EXPECT_EQ(extractRegularFileContents(fx.shared, &entry, file), kErrPermissionDenied);
    EXPECT_EQ(entry.taken(), 0);
  }
  {
    // A close failure alone is the result.
    Fixture fx;
    auto session = std::make_shared<RecordingSession>();
    session->close_err = kErrQuota;
    QueuedEntry entry(NewHeader("f", TypeReg, 0644, 10));
    entry.QueueData(fx.pool, 10);
    EXPECT_EQ(extractRegularFileContents(fx.shared, &entry, std::make_shared<RecordingFile>(session)), kErrQuota);
  }
  {
    // After a write failure it is printed, and the write failure stays.
    Fixture fx;
    auto session = std::make_shared<RecordingSession>();
    session->fail_offset = 0;
    session->close_err = kErrQuota;
    QueuedEntry entry(NewHeader("f", TypeReg, 0644, 10));
    entry.QueueData(fx.pool, 10);
    testsupport::OutputCapture cap(testsupport::OutputCapture::kStderrOnly);
    EXPECT_EQ(extractRegularFileContents(fx.shared, &entry, std::make_shared<RecordingFile>(session)), kErrIO);
    EXPECT_EQ(cap.TakeErr(), "xoqarc: /dst/f: Cannot close: Resource (quota) hard limit exceeded\n");
  }
}

// A session given is written to without an open; the step before the
// close runs once every write is done, not after a write failure, and its
// failure is the result unless the close fails too.
TEST(ExtractRegularFileContents, GivenSessionAndTheStepBeforeClose) {
  struct Case {
    const char* what;
    int64_t fail_offset;
    Error close_err;
    Error before_err;
    bool before_runs;
    Error result;
  };
  const Case cases[] = {
      {"all written", -1, nullptr, nullptr, true, nullptr},
      {"the step fails", -1, nullptr, kErrNotPermitted, true, kErrNotPermitted},
      {"the close fails too", -1, kErrQuota, kErrNotPermitted, true, kErrQuota},
      {"a write fails", 0, nullptr, nullptr, false, kErrIO},
  };
  for (const Case& c : cases) {
    Fixture fx;
    auto session = std::make_shared<RecordingSession>();
    session->fail_offset = c.fail_offset;
    session->close_err = c.close_err;
    auto file = std::make_shared<RecordingFile>(session);
    file->open_err = kErrPermissionDenied;  // never opened: the session is given
    QueuedEntry entry(NewHeader("f", TypeReg, 0644, 10));
    entry.QueueData(fx.pool, 10);
    int closes_before = -1;
    auto before = [&]() -> Error {
      closes_before = session->closes.load();
      return c.before_err;
    };
    testsupport::OutputCapture cap(testsupport::OutputCapture::kStderrOnly);
    EXPECT_EQ(extractRegularFileContents(fx.shared, &entry, file, session, before), c.result) << c.what;
    EXPECT_EQ(closes_before, c.before_runs ? 0 : -1) << c.what;
    EXPECT_EQ(session->closes.load(), 1) << c.what;
    if (c.fail_offset < 0) {
      EXPECT_EQ(session->Data().size(), 10u) << c.what;
    }
  }
}

TEST(ExtractRegularFileContentsDeathTest, FullDiskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Fixture fx;
        auto session = std::make_shared<RecordingSession>();
        session->fail_offset = kChunk;
        session->fail_err = kErrNoSpace;
        QueuedEntry entry(NewHeader("f", TypeReg, 0644, 3 * kChunk));
        entry.QueueData(fx.pool, 3 * kChunk);
        (void)extractRegularFileContents(fx.shared, &entry, std::make_shared<RecordingFile>(session));
      },
      ::testing::ExitedWithCode(2), "xoqarc: No space left on device\nxoqarc: Error is not recoverable: exiting now\n");
}

// Real files of the OS backend, many at once from pooled entry tasks with
// the pool capped at two threads and fewer chunk units than files: the
// writes run on their own threads, so the entry tasks waiting for units
// never starve them.
TEST(ExtractRegularFileContents, ManyFilesFromACappedPool) {
  const int saved = GetMaxThreads();
  SetMaxThreads(2);
  testsupport::TempDir t;
  Result<FileSystemPtr> fs = local::NewLocalFileSystem();
  ASSERT_TRUE(fs.ok());
  FilePtr dst = fs.value->GetFile(t.path()).value;
  constexpr int kFiles = 12;
  const int64_t sizes[] = {0, 1, kChunk - 1, kChunk, 3 * kChunk + 7};
  ChunkPool pool(kChunk, 64);
  ExtractSettings settings;
  settings.concurrentChunks = 3;
  settings.writeThreads = 2;
  ExtractShared shared(settings, &pool, nullptr);
  std::vector<std::unique_ptr<QueuedEntry>> entries;
  std::vector<FilePtr> files;
  for (int i = 0; i < kFiles; ++i) {
    const int64_t size = sizes[i % 5];
    entries.push_back(std::make_unique<QueuedEntry>(NewHeader("f", TypeReg, 0644, static_cast<uint64_t>(size))));
    entries.back()->QueueData(pool, size);
    AttributesBuilder mode;
    mode.AddMode(0600);
    Result<FilePtr> f = dst->Create("f" + std::to_string(i), mode);
    ASSERT_TRUE(f.ok()) << ErrorText(f.err);
    files.push_back(f.value);
  }
  std::vector<Error> results(kFiles);
  WaitGroup wg;
  for (int i = 0; i < kFiles; ++i) {
    wg.Add();
    Spawn([&, i] {
      results[i] = extractRegularFileContents(shared, entries[i].get(), files[i]);
      wg.Done();
    });
  }
  wg.Wait();
  SetMaxThreads(saved);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(results[i], nullptr) << i << ": " << ErrorText(results[i]);
    EXPECT_EQ(testsupport::ReadWholeFile(t.Sub("f" + std::to_string(i))), ExpectedData(sizes[i % 5])) << i;
  }
  EXPECT_EQ(pool.Outstanding(), 0);
}

TEST(WriteFull, ZeroByteWriteIsAnErrorNotALoop) {
  class Stuck final : public FileIOSession {
   public:
    Error Close() override { return nullptr; }
    Result<std::size_t> Read(char*, std::size_t) override { return std::size_t{0}; }
    Result<std::size_t> ReadAt(char*, std::size_t, int64_t) override { return std::size_t{0}; }
    Result<int64_t> SeekForward(int64_t) override { return int64_t{0}; }
    Result<std::size_t> WriteAt(const char*, std::size_t, int64_t) override { return std::size_t{0}; }
  };
  Stuck s;
  EXPECT_EQ(writeFull(s, "abc", 3, 0), kErrIO);
  EXPECT_EQ(writeFull(s, "", 0, 0), nullptr);
}

}  // namespace
}  // namespace xoq::xoqarc
