/*
 * Checks the JSON-lines formatter by handing it fake entries and comparing the records it renders,
 * whole or by fragment. The fixture gives a factory-made formatter a fake owner lookup, and most
 * entries a parent directory with a known ID. Entries go through ProcessElement, and the records
 * that come back have to be released by the test. Failure cases read the messages from captured
 * standard error, and a list case goes through GetElementsOutput to check the order.
 */
#include "pkgs/xoqlist/output/json_format.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/output_errors.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fakes/fake_lookup.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;
using testsupport::OutputCapture;

class JsonFormatTest : public ::testing::Test {
 protected:
  JsonFormatTest() {
    lookup_->users = {{"0", "root"}};
    lookup_->groups = {{"100", "users"}};
    auto da = std::make_shared<AttributesBuilder>();
    // The ID 77 is what records of entries under dir_ must show as "dirid".
    da->AddID(77).AddMode(mode::kDir | 0755);
    dir_ = std::make_shared<FakeFile>("d", da);
    dir_->path = "/d";
    dir_->type = XOQType::kDirectory;
  }
  FormatterPtr Make(const Settings& s) {
    return CreateFormatterWithSorter(Format::kJsonlines, lookup_, nullptr, s,
                                     std::make_shared<CollationAgnosticSorter>())
        .value;
  }
  // Used is set to 4096 and the times carry nanoseconds so that the tests can show neither reaches
  // the record: 1700000001.999999999 s must print as 1700000001, cut and not rounded.
  static std::shared_ptr<AttributesBuilder> Attrs(uint32_t mode) {
    auto a = std::make_shared<AttributesBuilder>();
    a->AddID(1234).AddMode(mode).AddNlink(3).AddUID("0").AddGID("100").AddSize(42).AddUsed(4096);
    a->AddAccessTime({1700000001, 999999999}).AddModTime({1700000002, 5}).AddChangeTime({1700000003, 0});
    return a;
  }
  std::string One(Formatter& f, const FilePtr& e) {
    Result<ElementInfo*> r = f.ProcessElement(e, false);
    XOQ_EXPECT_OK(r);
    if (!r.ok()) return "";
    // Copied before Release, so that out does not depend on storage the record gives back.
    std::string out(r.value->Rendered());
    // The attributes say 4096 bytes used, yet a JSON record must carry 0.
    EXPECT_EQ(r.value->Used, 0u);
    r.value->Release();
    return out;
  }

  std::shared_ptr<testsupport::FakeLookup> lookup_ = std::make_shared<testsupport::FakeLookup>();
  std::shared_ptr<FakeFile> dir_;
};

TEST_F(JsonFormatTest, RecordOfAnEntryWithParent) {
  Settings s;
  s.PathPreprocessingCallback = [](const std::string& p) { return "." + p; };
  FormatterPtr f = Make(s);
  auto e = std::make_shared<FakeFile>("a<b>&c", Attrs(mode::kSetuid | 0755), dir_);
  EXPECT_EQ(One(*f, e),
            R"({"path":"./d/a\u003cb\u003e\u0026c","dirid":77,"fileid":1234,"filetype":32768,"mode":8389101,)"
            R"("nlink":3,"uid":"root","gid":"users","size":42,"atime":1700000001,"mtime":1700000002,)"
            R"("ctime":1700000003})"
            "\n");
}

TEST_F(JsonFormatTest, WithoutParentNumericIdsAndKinds) {
  Settings s;
  s.NumericUidGid = true;
  // With a NUL separator the record must end in that byte instead of a newline.
  s.Separator = std::string(1, '\0');
  FormatterPtr f = Make(s);
  auto dev = std::make_shared<FakeFile>("tty", Attrs(mode::kCharDevice | mode::kDevice | 0620));
  dev->path = "/dev/tty";
  // Without a parent "dirid" is 0. Mode 400 is 0620 in decimal, so the device flags have been
  // taken out of it.
  EXPECT_EQ(One(*f, dev),
            std::string(R"({"path":"/dev/tty","dirid":0,"fileid":1234,"filetype":8192,"mode":400,)"
                        R"("nlink":3,"uid":"0","gid":"100","size":42,"atime":1700000001,"mtime":1700000002,)"
                        R"("ctime":1700000003})") +
                std::string(1, '\0'));
  auto blk = std::make_shared<FakeFile>("sda", Attrs(mode::kDevice | 0660), dir_);
  EXPECT_NE(One(*f, blk).find("\"filetype\":24576,"), std::string::npos);
  auto fifo = std::make_shared<FakeFile>("p", Attrs(mode::kNamedPipe | mode::kSticky | 0644), dir_);
  std::string rec = One(*f, fifo);
  // Sticky is kept as the setuid flag is: 1048576 + 0644 (420) = 1048996.
  EXPECT_NE(rec.find("\"filetype\":4096,\"mode\":1048996,"), std::string::npos) << rec;
}

TEST_F(JsonFormatTest, FailuresAndHeaders) {
  FormatterPtr f = Make(Settings{});
  EXPECT_TRUE(Is(f->ProcessElement(nullptr, false).err, kErrNilDirectory));
  EXPECT_EQ(f->GetFormattedDirPath(nullptr, {}, 0).value, "");
  EXPECT_TRUE(f->GetFormattedDirPath(nullptr, {}, 0).ok());
  EXPECT_EQ(f->GetGroupsSeparator(), "");

  auto broken = std::make_shared<FakeFile>("x", Attrs(0644), dir_);
  // Even a permission error on the path yields no record here, unlike in the long format.
  broken->attributes = NewPathError("lstat", "/d/x", EACCES);
  OutputCapture capture(OutputCapture::kStderrOnly);
  Result<ElementInfo*> r = f->ProcessElement(broken, false);
  EXPECT_EQ(capture.TakeErr(), "error, lstat /d/x: permission denied\n");
  EXPECT_EQ(r.value, nullptr);

  // The entry itself is readable now; a parent whose attributes fail is enough to lose the record.
  dir_->attributes = NewPathError("lstat", "/d", EIO);
  r = f->ProcessElement(std::make_shared<FakeFile>("y", Attrs(0644), dir_), false);
  EXPECT_EQ(capture.TakeErr(),
            "error getting parent file attributes, lstat /d: input/output error\n");
  EXPECT_EQ(r.value, nullptr);
}

TEST_F(JsonFormatTest, ListsSortByName) {
  FormatterPtr f = Make(Settings{});
  ElementList list;
  // Added in reverse, so the order below can only come from sorting.
  for (const char* n : {"b", "a"}) list.push_back(f->ProcessElement(std::make_shared<FakeFile>(n, Attrs(0644), dir_), false).value);
  std::string out = f->GetElementsOutput(list);
  EXPECT_LT(out.find("/d/a"), out.find("/d/b"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  ReleaseAll(list);
}

}  // namespace
}  // namespace xoq::xoqlist::output
