/*
 * Checks the short format's text, header and order through formatters made by the factory. Most
 * tests turn fake entries into pooled records with ProcessElement, compare the joined output, and
 * release the records once the text has been copied out of them.
 */
#include "pkgs/xoqlist/output/short_format.h"

#include <gtest/gtest.h>

#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/output_errors.h"
#include "pkgs/xoqlist/output/sorting/collator.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fakes/fake_file_utilities.h"
#include "testsupport/fakes/fake_lookup.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;

// Passes a byte-order sorter explicitly, so the expected lists hold under any locale.
FormatterPtr Make(Format f, const Settings& s) {
  Result<FormatterPtr> r = CreateFormatterWithSorter(f, std::make_shared<testsupport::FakeLookup>(),
                                                     std::make_shared<testsupport::FakeFileUtilities>(), s,
                                                     std::make_shared<CollationAgnosticSorter>());
  EXPECT_TRUE(r.ok());
  return r.value;
}

std::shared_ptr<FakeFile> Dir(const std::string& path) {
  // The name is what follows the last slash, "s" for "/d/s". A path without a slash is kept whole,
  // because npos + 1 wraps to 0.
  auto d = std::make_shared<FakeFile>(path.substr(path.rfind('/') + 1), std::make_shared<AttributesBuilder>());
  d->path = path;
  d->type = XOQType::kDirectory;
  return d;
}

std::shared_ptr<FakeFile> Entry(const std::string& name, FilePtr parent) {
  // The parent supplies the directory part of the path, so "Z" under "/d" prints as "/d/Z" when
  // the full path is asked for.
  return std::make_shared<FakeFile>(name, std::make_shared<AttributesBuilder>(), std::move(parent));
}

TEST(ShortFormatTest, NameOrPrintedPathThenSeparatorSortedByName) {
  Settings s;
  s.PathPreprocessingCallback = [](const std::string& p) { return "typed" + p; };
  FormatterPtr f = Make(Format::kShort, s);
  auto dir = Dir("/d");
  ElementList list;
  for (const char* n : {"b", "a", "C"}) list.push_back(f->ProcessElement(Entry(n, dir), false).value);
  list.push_back(f->ProcessElement(Entry("Z", dir), true).value);
  // The full-path record still sorts by its name.
  EXPECT_EQ(f->GetElementsOutput(list), "C\ntyped/d/Z\na\nb\n");
  ReleaseAll(list);
}

// With a collation locale the records carry collation keys made where the
// records are made; the lists still come out in the collator's order.
TEST(ShortFormatTest, CollationOrder) {
  for (bool do_not_sort : {false, true}) {
    Settings s;
    s.DoNotSort = do_not_sort;
    // The collator is given as the sorter, and the short format needs neither lookup nor file
    // utilities.
    FormatterPtr f = CreateFormatterWithSorter(Format::kShort, nullptr, nullptr, s,
                                               sorting::NewCollator("en_US@colnumeric=yes").value)
                         .value;
    auto dir = Dir("/d");
    ElementList list;
    for (const char* n : {"B", "a10", "_", "a9", "b"}) list.push_back(f->ProcessElement(Entry(n, dir), false).value);
    // Numeric collation compares the digits as numbers, so a9 precedes a10, where byte order would
    // put a10 first. Lower case b comes before B, also unlike byte order. With DoNotSort the keys
    // have no effect and the input order remains.
    EXPECT_EQ(f->GetElementsOutput(list), do_not_sort ? "B\na10\n_\na9\nb\n" : "_\na9\na10\nb\nB\n");
    ReleaseAll(list);
  }
}

TEST(ShortFormatTest, DoNotSortKeepsCollectionOrder) {
  Settings s;
  s.DoNotSort = true;
  FormatterPtr f = Make(Format::kShort, s);
  auto dir = Dir("/d");
  ElementList list;
  for (const char* n : {"b", "a", "c"}) list.push_back(f->ProcessElement(Entry(n, dir), false).value);
  EXPECT_EQ(f->GetElementsOutput(list), "b\na\nc\n");
  ReleaseAll(list);
}

TEST(ShortFormatTest, HeaderOnlyWithPrintDirPath) {
  Settings s;
  FormatterPtr f = Make(Format::kShort, s);
  // A null directory is accepted here because no header is wanted; the same call fails below once
  // PrintDirPath is set.
  Result<std::string> h = f->GetFormattedDirPath(nullptr, {}, 0);
  EXPECT_TRUE(h.ok());
  EXPECT_EQ(h.value, "");
  EXPECT_EQ(f->GetFormattedDirPath(Dir("/d"), {}, 4096).value, "");

  s.PrintDirPath = true;
  s.PrintTotalSize = true;  // the short format has no total line
  // Built from a count and a character, since the literal "\0" alone would convert to an empty
  // string.
  s.Separator = std::string(1, '\0');
  // The earlier formatter holds its own copy of the settings, so the changes need a new one.
  f = Make(Format::kShort, s);
  EXPECT_TRUE(Is(f->GetFormattedDirPath(nullptr, {}, 0).err, kErrNilDirectory));
  // The length 6 is given explicitly to keep the final zero byte: five characters of "/d/s:" and
  // the separator.
  EXPECT_EQ(f->GetFormattedDirPath(Dir("/d/s"), {}, 4096).value, std::string("/d/s:\0", 6));
  EXPECT_EQ(f->GetGroupsSeparator(), std::string(1, '\0'));
  // An entry without a parent is enough when just the name is printed.
  ElementInfo* e = f->ProcessElement(Entry("x", nullptr), false).value;
  EXPECT_EQ(e->Rendered(), std::string("x\0", 2));
  e->Release();
}

TEST(ShortFormatTest, MissingEntryAndUnknownFormat) {
  FormatterPtr f = Make(Format::kShort, Settings{});
  EXPECT_TRUE(Is(f->ProcessElement(nullptr, false).err, kErrNilDirectory));
  EXPECT_EQ(f->GetLookupUtilities(), nullptr);

  // The valid formats are 1 to 3, so 4 and, further down, 0 test the values just outside both
  // ends.
  Result<FormatterPtr> bad = CreateFormatterWithSorter(static_cast<Format>(4), nullptr, nullptr, Settings{},
                                                       std::make_shared<CollationAgnosticSorter>());
  EXPECT_TRUE(Is(bad.err, kErrUnsupportedOutputFormat));
  EXPECT_EQ(ErrorText(bad.err), "provided output format is not supported (4)");
  EXPECT_TRUE(Is(CreateFormatter(static_cast<Format>(0), nullptr, nullptr, Settings{}).err,
                 kErrUnsupportedOutputFormat));
}

TEST(ShortFormatTest, ThreeHundredByteNameSortsByItsFirst255BytesAndPrintsWhole) {
  FormatterPtr f = Make(Format::kShort, Settings{});
  auto dir = Dir("/d");
  // 255 + 1 + 44 makes 300 bytes, and the first 255 are all "a", so the "b" falls just outside the
  // sort key.
  std::string long_b = std::string(255, 'a') + "b" + std::string(44, 'x');
  ElementList list;
  list.push_back(f->ProcessElement(Entry(long_b, dir), false).value);
  list.push_back(f->ProcessElement(Entry(std::string(254, 'a') + "b", dir), false).value);
  // Taken before the output call, which sorts the list and could move the record.
  EXPECT_EQ(list[0]->SortingKey().size(), 255u);
  std::string out = f->GetElementsOutput(list);
  // The keys first differ at their 255th byte, "a" against "b", so the long name comes first. It
  // is printed with all 300 bytes, as the cut affects the key and not the text.
  EXPECT_EQ(out, long_b + "\n" + std::string(254, 'a') + "b\n");
  ReleaseAll(list);
}

}  // namespace
}  // namespace xoq::xoqlist::output
