/*
 * Checks the text of the long format against exact expected lines, with fakes for files, owner
 * names and dates. The fixture's Entry builds a file from a mode and a few numbers, Make builds a
 * formatter from the current settings and lookup, and Render sends entries through ProcessElement
 * and GetElementsOutput as one directory and then releases the records. Tests that need a single
 * record, an error or a message call the formatter directly and release what they get. The fake
 * date "Mar  5 14:07" keeps the lines constant.
 */
#include "pkgs/xoqlist/output/long_format.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/output_errors.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fakes/fake_file_utilities.h"
#include "testsupport/fakes/fake_lookup.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;
using testsupport::OutputCapture;

class LongFormatTest : public ::testing::Test {
 protected:
  LongFormatTest() {
    // "jürgen" takes seven bytes for six characters, which lets a test tell the two ways of
    // counting apart. User 4242 is left out on purpose, for the fallback to the number.
    lookup_->users = {{"0", "root"}, {"1000", "j\xc3\xbcrgen"}, {"1001", "bob"}};
    lookup_->groups = {{"0", "root"}, {"100", "users"}};
    dir_ = std::make_shared<FakeFile>("d", std::make_shared<AttributesBuilder>());
    dir_->path = "/d";
    dir_->type = XOQType::kDirectory;
  }

  // Reads lookup_ at the time of the call, so a test can replace it between two formatters.
  FormatterPtr Make(const Settings& s) {
    return CreateFormatterWithSorter(Format::kLong, lookup_, files_, s, std::make_shared<CollationAgnosticSorter>())
        .value;
  }

  // The group is fixed at "0", which the lookup names root, as it does the default user.
  std::shared_ptr<FakeFile> Entry(const std::string& name, uint32_t mode, uint64_t size, uint64_t used = 0,
                                   const std::string& uid = "0", uint64_t nlink = 1) {
    auto a = std::make_shared<AttributesBuilder>();
    a->AddMode(mode).AddSize(size).AddUsed(used).AddNlink(nlink).AddUID(uid).AddGID("0");
    auto e = std::make_shared<FakeFile>(name, a, dir_);
    // The kind is stored twice: the mode text comes from the attributes, but the formatter asks
    // Type() whether to read a link target. Without this step a symlink entry would be listed
    // without its target.
    if (mode & mode::kDir) e->type = XOQType::kDirectory;
    if (mode & mode::kSymlink) e->type = XOQType::kSymlink;
    return e;
  }

  // Renders the entries as one directory list.
  std::string Render(Formatter& f, const std::vector<FilePtr>& entries, uint64_t* used = nullptr) {
    ElementList list;
    for (const FilePtr& e : entries) {
      Result<ElementInfo*> r = f.ProcessElement(e, false);
      XOQ_EXPECT_OK(r);
      if (r.ok()) list.push_back(r.value);
    }
    if (used) {
      *used = 0;
      // Summed while the records are still held; after ReleaseAll they must not be read.
      for (auto* e : list) *used += e->Used;
    }
    std::string out = f.GetElementsOutput(list);
    ReleaseAll(list);
    return out;
  }

  // Member initialisers run before the constructor body, which can therefore fill the lookup at
  // once.
  std::shared_ptr<testsupport::FakeLookup> lookup_ = std::make_shared<testsupport::FakeLookup>();
  std::shared_ptr<testsupport::FakeFileUtilities> files_ = std::make_shared<testsupport::FakeFileUtilities>();
  std::shared_ptr<FakeFile> dir_;
};

// Covers the special bits with and without the execute bit they replace: small "s" or "t" when
// execution is allowed, capital when it is not. A character device gives "c" with or without
// kDevice, and kDevice alone gives "b".
TEST_F(LongFormatTest, ModeTextOfEveryKindAndSpecialBit) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  FormatterPtr f = Make(s);
  struct Case {
    uint32_t mode;
    std::string want;
  } cases[] = {
      {0, "----------"},
      {0644, "-rw-r--r--"},
      {mode::kDir | 0755, "drwxr-xr-x"},
      {mode::kSymlink | 0777, "lrwxrwxrwx"},
      {mode::kCharDevice | mode::kDevice | 0620, "crw--w----"},
      {mode::kCharDevice | 0620, "crw--w----"},
      {mode::kDevice | 0660, "brw-rw----"},
      {mode::kNamedPipe | 0644, "prw-r--r--"},
      {mode::kSocket | 0755, "srwxr-xr-x"},
      {mode::kIrregular | 0600, "?rw-------"},
      {mode::kSetuid | 0755, "-rwsr-xr-x"},
      {mode::kSetuid | 0644, "-rwSr--r--"},
      {mode::kSetgid | 0755, "-rwxr-sr-x"},
      {mode::kSetgid | 0745, "-rwxr-Sr-x"},
      {mode::kDir | mode::kSticky | 0777, "drwxrwxrwt"},
      {mode::kSticky | 0644, "-rw-r--r-T"},
  };
  for (const Case& c : cases) {
    std::string line = Render(*f, {Entry("x", c.mode, 0)});
    // The mode is the first column, so the text up to the first space is all of it.
    EXPECT_EQ(line.substr(0, line.find(' ')), c.want) << std::oct << c.mode;
  }
}

TEST_F(LongFormatTest, FixedWidths) {
  Settings s;  // AdaptiveColumnsWidth off: porcelain
  FormatterPtr f = Make(s);
  // "1" is padded to 10 characters and follows a joining space, so ten spaces precede it. The date
  // has 12 characters in a column of 19 and gets seven. Mode and name have width 0 and are never
  // padded.
  EXPECT_EQ(Render(*f, {Entry("f", 0644, 12)}),
            "-rw-r--r--          1       root       root         12        Mar  5 14:07 f\n");
  // A field longer than its width is written whole.
  EXPECT_EQ(Render(*f, {Entry("big", 0644, 123456789012ull)}),
            "-rw-r--r--          1       root       root 123456789012        Mar  5 14:07 big\n");
}

TEST_F(LongFormatTest, AdaptiveWidthsAlignColumnsButNeverTheName) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  FormatterPtr f = Make(s);
  // One record: no added spaces at all.
  EXPECT_EQ(Render(*f, {Entry("f", 0644, 12)}), "-rw-r--r-- 1 root root 12 Mar  5 14:07 f\n");
  // Given as f, d and listed as d, f: rendering a list sorts it. The size column is as wide as
  // "4096", so "12" gets two extra spaces.
  EXPECT_EQ(Render(*f, {Entry("f", 0644, 12), Entry("d", mode::kDir | 0755, 4096, 4096, "0", 2)}),
            "drwxr-xr-x 2 root root 4096 Mar  5 14:07 d\n"
            "-rw-r--r-- 1 root root   12 Mar  5 14:07 f\n");
  // Widths count characters: jürgen is six wide, bob gets three spaces.
  EXPECT_EQ(Render(*f, {Entry("a", 0644, 1, 0, "1000"), Entry("b", 0644, 1, 0, "1001")}),
            "-rw-r--r-- 1 j\xc3\xbcrgen root 1 Mar  5 14:07 a\n"
            "-rw-r--r-- 1    bob root 1 Mar  5 14:07 b\n");
}

TEST_F(LongFormatTest, SingleRecordRenderingKeepsItsOwnWidths) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  FormatterPtr f = Make(s);
  ElementInfo* e = f->ProcessElement(Entry("f", 0644, 12), false).value;
  std::string out;
  // Rendering one record neither sorts nor compares it with others, so the widths stored by
  // ProcessElement apply.
  f->AppendElementOutput(e, &out);
  EXPECT_EQ(out, "-rw-r--r-- 1 root root 12 Mar  5 14:07 f\n");
  e->Release();
  ElementList empty;
  // An empty list must give empty text, without even a separator.
  EXPECT_EQ(f->GetElementsOutput(empty), "");
}

TEST_F(LongFormatTest, NumericIdsAndNamesFallingBackToIds) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  s.NumericUidGid = true;
  // The lookup knows user 1000 and group 0, yet both appear as numbers.
  EXPECT_EQ(Render(*Make(s), {Entry("f", 0644, 1, 0, "1000")}), "-rw-r--r-- 1 1000 0 1 Mar  5 14:07 f\n");
  s.NumericUidGid = false;
  // The user has no name and falls back to 4242, while the group is still shown as root: the
  // fallback works for each ID separately.
  EXPECT_EQ(Render(*Make(s), {Entry("f", 0644, 1, 0, "4242")}), "-rw-r--r-- 1 4242 root 1 Mar  5 14:07 f\n");
}

TEST_F(LongFormatTest, LinkTargets) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  auto link = Entry("l", mode::kSymlink | 0777, 6);
  // The same entry serves the whole test; only the setting decides whether its target appears.
  link->link_target = std::string("target");
  s.ReadLinks = true;
  EXPECT_EQ(Render(*Make(s), {link}), "lrwxrwxrwx 1 root root 6 Mar  5 14:07 l -> target\n");
  s.ReadLinks = false;
  EXPECT_EQ(Render(*Make(s), {link}), "lrwxrwxrwx 1 root root 6 Mar  5 14:07 l\n");

  // A target that cannot be read: the entry fails with a message.
  s.ReadLinks = true;
  link->link_target = NewPathError("readlink", "/d/l", EIO);
  // Made anew because a formatter copies its settings when it is built.
  FormatterPtr f = Make(s);
  OutputCapture capture(OutputCapture::kStderrOnly);
  Result<ElementInfo*> r = f->ProcessElement(link, false);
  EXPECT_EQ(capture.TakeErr(), "error, readlink /d/l: input/output error\n");
  EXPECT_EQ(r.value, nullptr);
  // The caller must get the very error the entry returned, not a rewrapped one.
  EXPECT_EQ(r.err, link->link_target.err);
}

TEST_F(LongFormatTest, AttributeFailures) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  FormatterPtr f = Make(s);

  auto broken = Entry("x", 0644, 1);
  // EIO is not a permission error, so the entry is lost and a message is written.
  broken->attributes = NewPathError("lstat", "/d/x", EIO);
  OutputCapture capture(OutputCapture::kStderrOnly);
  Result<ElementInfo*> r = f->ProcessElement(broken, false);
  EXPECT_EQ(capture.TakeErr(), "error, lstat /d/x: input/output error\n");
  EXPECT_EQ(r.value, nullptr);

  // Permission denied on the path, and on the date: no message, and a
  // record of question marks comes back beside the error.
  auto denied = Entry("secret", 0644, 1);
  denied->attributes = NewPathError("lstat", "/d/secret", EACCES);
  r = f->ProcessElement(denied, false);
  EXPECT_EQ(capture.TakeErr(), "");
  EXPECT_EQ(r.err, denied->attributes.err);
  // Fatal on failure, because the lines below use the record.
  ASSERT_NE(r.value, nullptr);
  std::string out;
  f->AppendElementOutput(r.value, &out);
  // Widths are adaptive here, so the blanks before the date's question mark belong to the
  // placeholder itself: it is 12 characters long, like a normal date.
  EXPECT_EQ(out, "-????????? ? ? ? ?            ? secret\n");
  EXPECT_EQ(r.value->Used, 0u);
  r.value->Release();

  // Permission denied wrapped in another error is an ordinary failure.
  denied->attributes = Errorf("stat failed: {}", Wrap(NewPathError("lstat", "/d/secret", EACCES)));
  // The path check looks at the outermost error only, so the same EACCES one level down takes the
  // ordinary route.
  r = f->ProcessElement(denied, false);
  EXPECT_EQ(capture.TakeErr(), "error, stat failed: lstat /d/secret: permission denied\n");
  EXPECT_EQ(r.value, nullptr);
}

TEST_F(LongFormatTest, OwnerLookupFailure) {
  // Makes the user lookup itself fail, which is different from an ID without a name: here no
  // record is made.
  lookup_->uid_err = NewError("db down");
  OutputCapture capture(OutputCapture::kStderrOnly);
  Result<ElementInfo*> r = Make(Settings{})->ProcessElement(Entry("f", 0644, 1), false);
  EXPECT_EQ(capture.TakeErr(), "error, db down\n");
  EXPECT_EQ(r.value, nullptr);
}

// The total is the bytes passed in plus the records' Used, divided by the block size and rounded
// up: (8192 + 4096) / 1024 = 12, and 1 / 512 gives 1. Human-readable totals skip the division, so
// 1536 bytes show as 1.5K and not as 2.
TEST_F(LongFormatTest, TotalLine) {
  struct Case {
    bool human;
    uint64_t block;
    uint64_t dots;
    std::vector<uint64_t> used;
    std::string want;
  } cases[] = {
      {false, 1024, 0, {4096, 4096}, "total 8\n"},
      {false, 1024, 0, {}, "total 0\n"},
      {false, 1024, 0, {1536}, "total 2\n"},
      {true, 1024, 0, {1536}, "total 1.5K\n"},
      {true, 1024, 0, {1000}, "total 1000\n"},
      {false, 1, 0, {1536}, "total 1536\n"},
      {false, 1024, 8192, {4096}, "total 12\n"},  // the dots' used bytes count
      {false, 0, 0, {1536}, "total 1536\n"},      // no block size: bytes
      {false, 512, 0, {1}, "total 1\n"},          // rounded up
  };
  for (const Case& c : cases) {
    Settings s;
    s.PrintTotalSize = true;
    s.HumanReadable = c.human;
    s.BlockSize = c.block;
    FormatterPtr f = Make(s);
    ElementList list;
    // Each value serves as size and as used bytes, but the header reads only the latter.
    for (uint64_t u : c.used) list.push_back(f->ProcessElement(Entry("f", 0644, u, u), false).value);
    EXPECT_EQ(f->GetFormattedDirPath(dir_, list, c.dots).value, c.want) << c.want;
    ReleaseAll(list);
  }
}

TEST_F(LongFormatTest, HeaderAndSeparators) {
  Settings s;
  s.PrintDirPath = true;
  s.PrintTotalSize = true;
  s.Separator = std::string(1, '\0');
  s.PathPreprocessingCallback = [](const std::string& p) { return "." + p; };
  FormatterPtr f = Make(s);
  EXPECT_TRUE(Is(f->GetFormattedDirPath(nullptr, {}, 0).err, kErrNilDirectory));
  // The length is given because the text contains NUL bytes: "./d:" and "total 0" are 4 and 7
  // bytes, and with a separator after each that makes 13.
  EXPECT_EQ(f->GetFormattedDirPath(dir_, {}, 0).value, std::string("./d:\0total 0\0", 13));
  EXPECT_EQ(f->GetGroupsSeparator(), std::string(1, '\0'));
  std::string line = Render(*f, {Entry("f", 0644, 1)});
  EXPECT_EQ(line.back(), '\0');
  // The separator replaces the newline altogether, so output split at NUL bytes has no stray line
  // ends.
  EXPECT_EQ(line.find('\n'), std::string::npos);

  s.PrintDirPath = false;
  s.PrintTotalSize = false;
  // With both parts switched off the header is empty, without a separator.
  EXPECT_EQ(Make(s)->GetFormattedDirPath(dir_, {}, 0).value, "");
}

TEST_F(LongFormatTest, FullPathFlagShowsThePrintedPath) {
  Settings s;
  s.AdaptiveColumnsWidth = true;
  s.PathPreprocessingCallback = [](const std::string& p) { return "rel" + p; };
  FormatterPtr f = Make(s);
  ElementInfo* e = f->ProcessElement(Entry("f", 0644, 1), true).value;
  std::string out;
  f->AppendElementOutput(e, &out);
  // The callback works on the entry's full path "/d/f", so its prefix lands in front of the
  // directory.
  EXPECT_EQ(out, "-rw-r--r-- 1 root root 1 Mar  5 14:07 rel/d/f\n");
  // Sorting still goes by the bare name; the printed path changes only what is shown.
  EXPECT_EQ(e->SortingKey(), "f");
  e->Release();
}

// The owner names are remembered per thread in front of the shared
// caches; a second formatter must not see the first one's answers.
TEST_F(LongFormatTest, OwnerMemoryIsPerFormatter) {
  // Both formatters run on one thread with the same user ID, the case in which a remembered name
  // could leak from one to the other. The owner cache ID that each formatter draws keeps them
  // apart.
  Settings s;
  s.AdaptiveColumnsWidth = true;
  EXPECT_EQ(Render(*Make(s), {Entry("f", 0644, 1, 0, "1001")}), "-rw-r--r-- 1 bob root 1 Mar  5 14:07 f\n");
  lookup_ = std::make_shared<testsupport::FakeLookup>();
  lookup_->users = {{"1001", "robert"}};
  // The new lookup has no groups at all, so the group must turn from root into 0 as well as bob
  // into robert.
  EXPECT_EQ(Render(*Make(s), {Entry("f", 0644, 1, 0, "1001")}), "-rw-r--r-- 1 robert 0 1 Mar  5 14:07 f\n");
}

}  // namespace
}  // namespace xoq::xoqlist::output
