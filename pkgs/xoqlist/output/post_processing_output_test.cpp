/*
 * Drives the post-processing service over an in-memory file tree and compares the captured output
 * with exact text. A test collects entries with ProcessDirElements, may record errors, then
 * completes the directory and waits. Reading the capture before WaitForOutput could miss blocks
 * still held by writer tasks. Tests with a single completion at a time check exact order and
 * separators, while the concurrent ones accept any order of blocks but require each block to be
 * contiguous.
 */
#include "pkgs/xoqlist/output/post_processing_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::OutputCapture;

// A post-processing service in the short format over a memfs tree.
struct Fixture {
  std::shared_ptr<testsupport::MemFs> fs = testsupport::MemFs::New();
  // Adjusted by some tests before the formatter is made, because the formatter works from its own
  // copy of the settings.
  Settings settings;

  Fixture() {
    // Keeps names such as ".hid" out of the expected blocks, though Read still returns them.
    settings.Filter = NameFilter::NoLeadingDot();
    settings.PrintDirPath = true;
  }
  std::unique_ptr<PostProcessing> Service(std::size_t write_piece = PostProcessing::kWritePiece) {
    // The short format is built without lookup or file utilities, and the sorter is passed in
    // directly so that the expected order does not depend on the locale of the machine.
    Result<FormatterPtr> f = CreateFormatterWithSorter(Format::kShort, nullptr, nullptr, settings,
                                                       std::make_shared<CollationAgnosticSorter>());
    EXPECT_EQ(f.err, nullptr);
    return std::make_unique<PostProcessing>(f.value, write_piece);
  }
  FilePtr Get(const std::string& path) {
    Result<FilePtr> r = fs->GetFile(path);
    EXPECT_EQ(r.err, nullptr) << path;
    return r.value;
  }
  // Every entry of dir, read through the backend so that each reports dir
  // as its parent.
  static FileBatch Read(const FilePtr& dir, int n = 1000) {
    // Gathers the whole directory in one batch by asking for up to n entries at a time. Nothing is
    // filtered here, so indexes into the result count hidden names too.
    FileBatch all;
    Result<ReadDirIterPtr> it = dir->ReadDirectory();
    EXPECT_EQ(it.err, nullptr);
    while (it.value->HasNext()) {
      DirBatch b = it.value->Next(n);
      if (b.err) break;
      all.insert(all.end(), b.files.begin(), b.files.end());
    }
    return all;
  }
};

// Completes dir and waits for its block: the order of the groups is what
// these tests look at.
void Complete(PostProcessing& svc, const FilePtr& dir) {
  // Completion may only hand the group to a writer task, so the wait is what fixes the order of
  // two groups completed one after the other.
  svc.CompleteDirProcessing(dir);
  svc.WaitForOutput();
}

TEST(PostProcessingTest, BlocksInCompletionOrderWithSeparators) {
  // Both orders use the same tree: the parent's block comes first when it completes first, and
  // second when the subdirectory completes before it, even though the parent's entries were
  // collected earlier.
  for (bool sub_first : {false, true}) {
    Fixture fx;
    fx.fs->Add("d/f d/s/g d/.hid");
    auto svc = fx.Service();
    FilePtr d = fx.Get("/d");
    FileBatch de = Fixture::Read(d);
    // The unfiltered batch holds ".hid", "f" and "s", which puts the subdirectory at index 2. The
    // assertion below stops the test if the backend's order differs.
    FilePtr s = de[2];
    ASSERT_EQ(s->Name(), "s");
    OutputCapture cap;
    svc->ProcessDirElements(de, d);
    if (!sub_first) Complete(*svc, d);
    svc->ProcessDirElements(Fixture::Read(s), s);
    Complete(*svc, s);
    if (sub_first) Complete(*svc, d);
    const std::string d_block = "/d:\nf\ns\n", s_block = "/d/s:\ng\n";
    // The separator is a single newline between the two blocks, with none before the first or
    // after the last, so it shows as one blank line.
    EXPECT_EQ(cap.Out(), sub_first ? s_block + "\n" + d_block : d_block + "\n" + s_block);
    EXPECT_EQ(svc->GetErrorCode(), 0);
  }
}

TEST(PostProcessingTest, OperandGroupsAndDirectoryBlocks) {
  Fixture fx;
  fx.fs->Add("a b e/ d/x");
  auto svc = fx.Service();
  OutputCapture cap;
  // Two file groups in a row, a directory, a file group, an empty directory.
  svc->ProcessDirElements({fx.Get("/a")}, nullptr);
  // A null directory completes the operand group. Its entries print with their full path, "/a"
  // rather than "a", and without a header.
  Complete(*svc, nullptr);
  svc->ProcessDirElements({fx.Get("/b")}, nullptr);
  Complete(*svc, nullptr);
  FilePtr d = fx.Get("/d");
  svc->ProcessDirElements(Fixture::Read(d), d);
  Complete(*svc, d);
  svc->ProcessDirElements({fx.Get("/a")}, nullptr);
  Complete(*svc, nullptr);
  Complete(*svc, fx.Get("/e"));
  // There is no blank line between "/a" and "/b", since both are operand groups, but there is one
  // at each change between files and a directory. The empty directory "/e" was never given entries
  // and still gets its header.
  EXPECT_EQ(cap.Out(), "/a\n/b\n\n/d:\nx\n\n/a\n\n/e:\n");
}

TEST(PostProcessingTest, ErrorsFollowTheirDirectoryBlock) {
  Fixture fx;
  fx.fs->Add("d/f d/s/");
  auto svc = fx.Service();
  FilePtr d = fx.Get("/d");
  // Merging both streams into one text makes the position of the error lines relative to the block
  // visible.
  OutputCapture cap(OutputCapture::kMerged);
  svc->ProcessDirErrorMessage("/d", NewError("first problem"));
  svc->ProcessDirElements(Fixture::Read(d), d);
  svc->ProcessDirErrorMessage("/d", NewError("second problem"));
  // Errors are kept by path, so this one stays stored and must not appear in the block of "/d".
  svc->ProcessDirErrorMessage("/other", NewError("not this block's"));
  Complete(*svc, d);
  EXPECT_EQ(cap.Out(), "/d:\nf\ns\nfirst problem\nsecond problem\n");
  // Reported errors do not change the code; the caller records its own.
  EXPECT_EQ(svc->GetErrorCode(), 0);
  // Taken out with the block: a later block of the same path has none.
  Complete(*svc, d);
  // The second completion finds neither entries nor errors, because the first one took both. What
  // it adds is the separator and a bare header.
  EXPECT_EQ(cap.Out(), "/d:\nf\ns\nfirst problem\nsecond problem\n\n/d:\n");
}

TEST(PostProcessingTest, ManyConcurrentBatchesOfOneDirectoryMakeOneSortedBlock) {
  SetMaxThreads(16);
  Fixture fx;
  fx.settings.PrintDirPath = false;
  constexpr int kEntries = 10000;
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) {
    // 7919 shares no factor with 10000, so the remainders run through every number once in
    // scrambled order: i = 1 gives n07919 and i = 2 gives n05838. Padding to five digits makes
    // byte order equal numeric order.
    names.push_back(fmt::format("n{:05}", (i * 7919) % kEntries));
    fx.fs->AddFile("/d/" + names.back());
  }
  std::sort(names.begin(), names.end());
  auto svc = fx.Service();
  FilePtr d = fx.Get("/d");
  FileBatch all = Fixture::Read(d);
  ASSERT_EQ(all.size(), static_cast<size_t>(kEntries));
  OutputCapture cap;
  WaitGroup wg;
  constexpr int kTasks = 50;
  for (int t = 0; t < kTasks; ++t) {
    wg.Add(1);
    // The task number is captured by value because the loop changes it. The rest is captured by
    // reference, which is valid since the test waits for the tasks before leaving the scope.
    Spawn([&, t] {
      // Each task takes every fiftieth entry, 200 in all, as batches of one, so that the tasks
      // meet on the directory's list as often as possible.
      for (int i = t; i < kEntries; i += kTasks) svc->ProcessDirElements({all[i]}, d);
      wg.Done();
    });
  }
  // Completion takes the list as it stands, so an entry added later would miss the block. All
  // tasks must have finished first.
  wg.Wait();
  Complete(*svc, d);
  std::string want;
  for (auto& n : names) want += n + "\n";
  EXPECT_EQ(cap.Out(), want);
}

TEST(PostProcessingTest, BlocksWrittenOffTheCallerStayWhole) {
  SetMaxThreads(8);
  Fixture fx;
  constexpr int kDirs = 200;
  for (int d = 0; d < kDirs; ++d) fx.fs->Add(fmt::format("r/d{0}/a r/d{0}/b r/d{0}/c", d));
  auto svc = fx.Service();
  // Both streams are captured together, so an error line separated from its block would change the
  // pieces cut out below.
  OutputCapture cap(OutputCapture::kMerged);
  std::vector<FilePtr> dirs;
  for (int d = 0; d < kDirs; ++d) {
    dirs.push_back(fx.Get(fmt::format("/r/d{}", d)));
    svc->ProcessDirElements(Fixture::Read(dirs.back()), dirs.back());
    svc->ProcessDirErrorMessage(dirs.back()->Path(), NewError(dirs.back()->Path() + " failed"));
  }
  for (const FilePtr& d : dirs) svc->CompleteDirProcessing(d);
  svc->WaitForOutput();
  std::string out = cap.Out();
  cap.Stop();
  std::multiset<std::string> blocks;
  size_t start = 0;
  // A blank line occurs only between blocks: the first newline ends a block's last line and the
  // second is the separator. The piece keeps the first, hence end + 1, and the search goes on
  // after the second, hence end + 2.
  for (size_t end; (end = out.find("\n\n", start)) != std::string::npos; start = end + 2) {
    blocks.insert(out.substr(start, end + 1 - start));
  }
  // The last block has no separator after it, so the loop leaves it over.
  blocks.insert(out.substr(start));
  std::multiset<std::string> want;
  for (int d = 0; d < kDirs; ++d) want.insert(fmt::format("/r/d{0}:\na\nb\nc\n/r/d{0} failed\n", d));
  // Comparing multisets ignores the order of the blocks but still notices one that is missing,
  // doubled or mixed with another.
  EXPECT_EQ(blocks, want);
}

// A block larger than what is rendered ahead goes out in pieces (tiny
// ones here, so that its writing lasts); blocks completed meanwhile on
// other tasks come before or after it, never between its pieces.
TEST(PostProcessingTest, AHugeBlockGoesOutWholeAmongOthers) {
  SetMaxThreads(16);
  Fixture fx;
  constexpr int kHuge = 20000;  // about 600 KB of text
  std::vector<std::string> names;
  for (int i = 0; i < kHuge; ++i) {
    // A line has 25 characters of prefix, 5 digits and a newline, so 20000 lines make 620000
    // bytes. With pieces of about 64 bytes, the block takes thousands of writes.
    names.push_back(fmt::format("entry-with-a-longer-name-{:05}", (i * 7919) % kHuge));
    fx.fs->AddFile("/huge/" + names.back());
  }
  std::sort(names.begin(), names.end());
  constexpr int kSmall = 100;
  for (int d = 0; d < kSmall; ++d) fx.fs->Add(fmt::format("small/d{0}/a small/d{0}/b", d));
  auto svc = fx.Service(/*write_piece=*/64);
  FilePtr huge = fx.Get("/huge");
  std::vector<FilePtr> small;
  for (int d = 0; d < kSmall; ++d) small.push_back(fx.Get(fmt::format("/small/d{}", d)));
  OutputCapture cap;
  svc->ProcessDirElements(Fixture::Read(huge), huge);
  for (const FilePtr& d : small) svc->ProcessDirElements(Fixture::Read(d), d);
  WaitGroup wg;
  wg.Add(1);
  Spawn([&] {
    svc->CompleteDirProcessing(huge);
    wg.Done();
  });
  // Spread over the time the huge block takes (the test holds however
  // the two interleave; spread out, they mostly do).
  for (const FilePtr& d : small) {
    svc->CompleteDirProcessing(d);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // WaitForOutput covers just the blocks handed over so far, so the task that completes the huge
  // directory must have returned before it is called.
  wg.Wait();
  svc->WaitForOutput();
  std::string out = cap.Out();
  cap.Stop();
  std::string want = "/huge:\n";
  for (const std::string& n : names) want += n + "\n";
  std::size_t at = out.find("/huge:\n");
  // Stops the test here, since substr with npos as its start would throw.
  ASSERT_NE(at, std::string::npos);
  // Comparing one stretch of want.size() characters fails if any other block's text comes between
  // two pieces.
  EXPECT_EQ(out.substr(at, want.size()), want);
  for (int d = 0; d < kSmall; ++d) {
    EXPECT_NE(out.find(fmt::format("/small/d{}:\na\nb\n", d)), std::string::npos) << d;
  }
  // Counts 20000 entry lines and their header, three lines for each small block, and 100
  // separators between the 101 blocks: 20401 newlines, so nothing is lost or written twice.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kHuge + 1 + 3 * kSmall + kSmall);
}

TEST(PostProcessingTest, FailedEntriesAreLeftOutAndCoded) {
  Fixture fx;
  fx.fs->Add("d/ok d/denied d/broken");
  testsupport::Fault denied;
  denied.attr_err = NewPathError("lstat", "/d/denied", EACCES);
  fx.fs->SetFault("/d/denied", denied);
  testsupport::Fault broken;
  // The path error sits inside another error, so the service does not treat it as a path error
  // itself.
  broken.attr_err = Errorf("wrapped: {}", Wrap(NewPathError("lstat", "/d/broken", EIO)));
  fx.fs->SetFault("/d/broken", broken);
  fx.settings.NumericUidGid = true;
  fx.settings.PrintDirPath = false;
  fx.settings.PrintTotalSize = true;
  // JSON lines reads the attributes, which makes the faults take effect; the short format, which
  // the fixture builds, reads none.
  Result<FormatterPtr> f = CreateFormatterWithSorter(Format::kJsonlines, nullptr, nullptr, fx.settings,
                                                     std::make_shared<CollationAgnosticSorter>());
  ASSERT_EQ(f.err, nullptr);
  PostProcessing svc(f.value);
  FilePtr d = fx.Get("/d");
  FileBatch entries = Fixture::Read(d);
  OutputCapture cap;
  svc.ProcessDirElements({entries[1]}, d);  // denied: a path error
  EXPECT_EQ(svc.GetErrorCode(), 2);
  EXPECT_THAT(cap.Err(), ::testing::HasSubstr("xoqlist: cannot access '/d/denied': permission denied\n"));
  svc.ProcessDirElements({entries[0], entries[2]}, d);  // broken: wrapped, so not a path error
  // The code is overwritten, not raised to a maximum: the 2 recorded for the denied entry gives
  // way to the 1 of the later failure.
  EXPECT_EQ(svc.GetErrorCode(), 1);
  Complete(svc, d);
  auto out = cap.Out();
  EXPECT_THAT(out, ::testing::HasSubstr("\"path\":\"/d/ok\""));
  // The closing quote ties the search to the end of a JSON string value, here the name or path of
  // an entry that must be absent.
  EXPECT_EQ(out.find("denied\""), std::string::npos);
  EXPECT_EQ(out.find("broken\""), std::string::npos);
}

}  // namespace
}  // namespace xoq::xoqlist::output
