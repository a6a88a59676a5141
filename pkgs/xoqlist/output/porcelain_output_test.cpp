/*
 * Drives the streaming service over an in-memory tree and checks the captured text and the error
 * code between calls. Entries are read up front by ReadAll and handed over directly, with no
 * walker, so a test decides how they are split into batches. The service does not sort, so the
 * expected order is the one the tree lists them in.
 */
#include "pkgs/xoqlist/output/porcelain_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::OutputCapture;

std::shared_ptr<Porcelain> NewPorcelain(const Settings& s, Format format = Format::kShort) {
  Result<FormatterPtr> f =
      CreateFormatterWithSorter(format, nullptr, nullptr, s, std::make_shared<CollationAgnosticSorter>());
  EXPECT_EQ(f.err, nullptr);
  return std::make_shared<Porcelain>(f.value);
}

FileBatch ReadAll(const FilePtr& dir) {
  FileBatch all;
  auto it = dir->ReadDirectory();
  while (it.value->HasNext()) {
    DirBatch b = it.value->Next(100);
    // A failed read ends the loop and drops that batch's files, so the caller sees a shorter list,
    // not an error.
    if (b.err) break;
    all.insert(all.end(), b.files.begin(), b.files.end());
  }
  return all;
}

TEST(PorcelainTest, WritesEachBatchAsItComesByNameOrFullPath) {
  auto fs = testsupport::MemFs::New();
  fs->Add("d/b d/a d/.h");
  Settings s;
  s.Filter = NameFilter::NoLeadingDot();
  s.DoNotSort = true;
  FilePtr d = fs->GetFile("/d").value;
  FileBatch entries = ReadAll(d);
  {
    auto svc = NewPorcelain(s);
    OutputCapture cap;
    svc->ProcessDirElements(entries, d);
    svc->CompleteDirProcessing(d);
    // ".h" is held back by the filter, and completing the directory adds nothing.
    EXPECT_EQ(cap.Out(), "a\nb\n");
    // No parent: shown by full path.
    svc->ProcessDirElements({fs->GetFile("/d/b").value}, nullptr);
    // Out gives the text from the start of the capture, so the earlier lines are expected again.
    EXPECT_EQ(cap.Out(), "a\nb\n/d/b\n");
  }
  // Full paths asked for; the operand group ends without output. ("." and
  // ".." are covered end to end: the in-memory file system has none.)
  s.PrintElementFullPath = true;
  s.Filter = NameFilter::All();
  s.IgnorePatterns = {"b"};
  {
    auto svc = NewPorcelain(s);
    OutputCapture cap;
    svc->ProcessDirElements(entries, d);
    svc->CompleteDirProcessing(nullptr);
    std::string out = cap.Out();
    cap.Stop();
    // "b" falls to the ignore pattern, while ".h" now passes the filter.
    EXPECT_EQ(out, "/d/.h\n/d/a\n");
  }
}

TEST(PorcelainTest, FailuresRecordCodesAndDirectoryErrorsGoOutAtOnce) {
  auto fs = testsupport::MemFs::New();
  fs->Add("d/denied d/broken d/ok");
  testsupport::Fault denied;
  // EACCES sits beneath another error here, so recording 2 depends on searching the wrapped errors
  // too.
  denied.attr_err = Errorf("deep: {}", Wrap(NewPathError("lstat", "/d/denied", EACCES)));
  fs->SetFault("/d/denied", denied);
  testsupport::Fault broken;
  broken.attr_err = NewPathError("lstat", "/d/broken", EIO);
  fs->SetFault("/d/broken", broken);
  Settings s;
  s.Filter = NameFilter::All();
  s.DoNotSort = true;
  s.NumericUidGid = true;
  auto svc = NewPorcelain(s, Format::kJsonlines);
  FilePtr d = fs->GetFile("/d").value;
  FileBatch e = ReadAll(d);  // broken, denied, ok
  OutputCapture cap(OutputCapture::kMerged);
  // Only the denied entry goes first, so its code can be read before another failure replaces it.
  svc->ProcessDirElements({e[1]}, d);
  EXPECT_EQ(svc->GetErrorCode(), 2);
  svc->ProcessDirElements({e[0], e[2]}, d);
  // The broken entry's EIO turns the 2 into 1, and the good entry after it does not reset the code
  // to 0.
  EXPECT_EQ(svc->GetErrorCode(), 1);
  svc->ProcessDirErrorMessage("/ignored", NewError("reading failed"));
  EXPECT_EQ(svc->GetErrorCode(), 1);
  std::string out = cap.Out();
  EXPECT_THAT(out, ::testing::HasSubstr("\"path\":\"/d/ok\""));
  // Needs the merged capture: the message goes to standard error, yet has to come after the
  // records from standard output.
  EXPECT_THAT(out, ::testing::EndsWith("reading failed\n"));
  // Looks for the record's path field, not the bare path, which an error message in the same
  // capture could contain.
  EXPECT_EQ(out.find("\"path\":\"/d/denied\""), std::string::npos);
}

}  // namespace
}  // namespace xoq::xoqlist::output
