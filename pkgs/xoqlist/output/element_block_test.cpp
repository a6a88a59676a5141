#include "pkgs/xoqlist/output/element_block.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/sorting/collator.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fakes/fake_file_utilities.h"
#include "testsupport/fakes/fake_lookup.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;

// Sorts keys in reverse byte order: a sorter the block cannot reproduce
// itself, so its lists go through the sorter service.
class ReverseSorter final : public sorting::SorterT {
 public:
  void Sort(sorting::Lister& list) override {
    std::size_t n = list.Len();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (sorting::BytesLess(list.Bytes(i), list.Bytes(j))) list.Swap(i, j);
      }
    }
  }
};

struct Case {
  const char* what;
  Format format;
  Settings settings;
  std::shared_ptr<sorting::SorterT> sorter;
  std::vector<std::string> names;
  bool full_path = false;
};

std::vector<std::string> Names() {
  std::vector<std::string> n = {"b", "a", "C", "_", "a10", "a9", "j\xc3\xbcrgen", "x<y", "", "f\xff"};
  n.push_back(std::string(300, 'z'));                  // keyed by its first 255 bytes
  n.push_back(std::string(254, 'z') + "a");            // sorts before it
  for (int i = 0; i < 40; ++i) n.push_back("shared-long-prefix-of-names-" + std::to_string(i * 7 % 40));
  n.push_back("shared-long-prefix-of-names-");         // the prefix alone
  for (const char* t : {"abcdefgh1", "abcdefgh10", "abcdefgh2", "abcdefghZ", "abcdefgh"}) n.push_back(t);
  return n;
}

// Names that all begin alike: the bytes after the shared ones decide.
std::vector<std::string> Prefixed() {
  std::vector<std::string> n;
  for (int i = 0; i < 50; ++i) n.push_back("IMG_20230101_" + std::to_string((i * 37) % 50) + ".jpg");
  for (int i = 0; i < 5; ++i) n.push_back("IMG_20230101_1234567890123456789_" + std::to_string(i));
  n.push_back("IMG_20230101_");
  return n;
}

std::vector<Case> Cases() {
  auto byte_order = std::make_shared<CollationAgnosticSorter>();
  Settings plain;
  Settings printed;
  printed.PathPreprocessingCallback = [](const std::string& p) { return "typed" + p; };
  Settings nul;
  nul.Separator = std::string(1, '\0');
  Settings unsorted;
  unsorted.DoNotSort = true;
  Settings adaptive;
  adaptive.AdaptiveColumnsWidth = true;
  adaptive.ReadLinks = true;
  Settings adaptive_nul = adaptive;
  adaptive_nul.Separator = std::string(1, '\0');
  Settings numeric;
  numeric.NumericUidGid = true;
  return {
      {"short", Format::kShort, plain, byte_order, Names()},
      {"short, printed paths", Format::kShort, printed, byte_order, Names(), true},
      {"short, NUL", Format::kShort, nul, byte_order, Names()},
      {"short, shared prefix", Format::kShort, plain, byte_order, Prefixed()},
      {"short, unsorted", Format::kShort, unsorted, byte_order, Names()},
      {"short, collation", Format::kShort, plain, sorting::NewCollator("en_US@colnumeric=yes").value, Names()},
      {"short, reverse sorter", Format::kShort, plain, std::make_shared<ReverseSorter>(), Names()},
      {"long, fixed widths", Format::kLong, plain, byte_order, Names()},
      {"long, adaptive widths", Format::kLong, adaptive, byte_order, Names()},
      {"long, adaptive, NUL, printed paths", Format::kLong, adaptive_nul, byte_order, Names(), true},
      {"long, collation", Format::kLong, adaptive, sorting::NewCollator("en_US").value, Names()},
      {"json", Format::kJsonlines, numeric, byte_order, Names()},
      {"json, unsorted", Format::kJsonlines, [] {
         Settings s;
         s.DoNotSort = true;
         return s;
       }(), byte_order, Names()},
  };
}

class ElementBlockTest : public ::testing::Test {
 protected:
  ElementBlockTest() {
    lookup_->users = {{"0", "root"}, {"1000", "j\xc3\xbcrgen"}};
    dir_ = std::make_shared<FakeFile>("d", std::make_shared<AttributesBuilder>());
    dir_->path = "/d";
    dir_->type = XOQType::kDirectory;
  }

  // Entries of varying columns: sizes of 1 to 7 digits, two owners, links
  // with targets, so that adaptive widths differ from line to line.
  std::vector<FilePtr> Entries(const std::vector<std::string>& names) {
    std::vector<FilePtr> out;
    uint64_t size = 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto a = std::make_shared<AttributesBuilder>();
      bool link = i % 5 == 3;
      a->AddMode(link ? (mode::kSymlink | 0777) : 0644)
          .AddSize(size)
          .AddUsed(4096 * i)
          .AddNlink(1 + i % 3)
          .AddUID(i % 2 ? "1000" : "0")
          .AddGID("0")
          .AddID(100 + i);
      size = size * 10 % 9999999 + i;
      auto e = std::make_shared<FakeFile>(names[i], a, dir_);
      if (link) {
        e->type = XOQType::kSymlink;
        e->link_target = std::string("target-" + std::to_string(i));
      }
      out.push_back(e);
    }
    return out;
  }

  FormatterPtr Make(const Case& c) {
    Result<FormatterPtr> f = CreateFormatterWithSorter(c.format, lookup_, files_, c.settings, c.sorter);
    EXPECT_TRUE(f.ok());
    return f.value;
  }

  std::shared_ptr<testsupport::FakeLookup> lookup_ = std::make_shared<testsupport::FakeLookup>();
  std::shared_ptr<testsupport::FakeFileUtilities> files_ = std::make_shared<testsupport::FakeFileUtilities>();
  std::shared_ptr<FakeFile> dir_;
};

// What the post-processing service writes of a directory (its entries
// packed batch by batch into one block, then rendered in pieces) is what a
// list of the same records renders, byte for byte, total line included.
TEST_F(ElementBlockTest, RendersWhatTheListRenders) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    FormatterPtr f = Make(c);
    std::vector<FilePtr> entries = Entries(c.names);

    ElementList list;
    for (const FilePtr& e : entries) {
      Result<ElementInfo*> r = f->ProcessElement(e, c.full_path);
      ASSERT_TRUE(r.ok()) << ErrorText(r.err);
      list.push_back(r.value);
    }
    const std::string want_header = f->GetFormattedDirPath(dir_, list, 512).value;
    const std::string want = f->GetElementsOutput(list);
    ReleaseAll(list);

    ElementBlock block;
    ElementBlock batch;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(f->PackElement(entries[i], c.full_path, batch), nullptr);
      if (i % 7 == 6 || i + 1 == entries.size()) block.Splice(batch);
    }
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(block.Size(), entries.size());
    EXPECT_EQ(f->GetFormattedDirPath(dir_, {}, 512 + block.Used()).value, want_header);
    f->SortBlock(block);
    std::string got;
    int pieces = 0;
    while (f->AppendBlockLines(block, got.size() + 100, &got)) ++pieces;
    EXPECT_GT(pieces, 3);  // rendered in pieces, resumed where each stopped
    EXPECT_EQ(got, want);
  }
}

TEST_F(ElementBlockTest, EmptyBlockAndOneRecord) {
  Case c{"long", Format::kLong, Settings{}, std::make_shared<CollationAgnosticSorter>(), {"only"}};
  c.settings.AdaptiveColumnsWidth = true;
  FormatterPtr f = Make(c);
  ElementBlock block;
  f->SortBlock(block);
  std::string out;
  EXPECT_FALSE(f->AppendBlockLines(block, 1 << 20, &out));
  EXPECT_EQ(out, "");
  ASSERT_EQ(f->PackElement(Entries(c.names)[0], false, block), nullptr);
  f->SortBlock(block);
  EXPECT_FALSE(f->AppendBlockLines(block, 1 << 20, &out));
  // A record alone gets no added spaces.
  EXPECT_EQ(out, "-rw-r--r-- 1 root 0 1 Mar  5 14:07 only\n");
}

// A failed entry packs nothing and fails as ProcessElement fails; the
// long format's permission-denied record never reaches the block.
TEST_F(ElementBlockTest, FailedEntriesPackNothing) {
  for (Format format : {Format::kLong, Format::kJsonlines}) {
    Case c{"failure", format, Settings{}, std::make_shared<CollationAgnosticSorter>(), {"denied", "ok"}};
    FormatterPtr f = Make(c);
    std::vector<FilePtr> entries = Entries(c.names);
    static_cast<FakeFile*>(entries[0].get())->attributes = NewPathError("lstat", "/d/denied", EACCES);
    ElementBlock block;
    Error err = f->PackElement(entries[0], false, block);
    EXPECT_NE(err, nullptr);
    EXPECT_TRUE(block.Empty());
    EXPECT_EQ(f->PackElement(entries[1], false, block), nullptr);
    EXPECT_EQ(block.Size(), 1u);
  }
}

// A batch's block keeps one buffer for the next batch, and a huge
// directory is held at little more than its text.
TEST_F(ElementBlockTest, BuffersAreReusedAndSmall) {
  Case c{"short", Format::kShort, Settings{}, std::make_shared<CollationAgnosticSorter>(), {}};
  FormatterPtr f = Make(c);
  std::vector<FilePtr> entries;
  for (int i = 0; i < 60; ++i) entries.push_back(std::make_shared<FakeFile>(
                                   "name-" + std::to_string(i), std::make_shared<AttributesBuilder>(), dir_));
  ElementBlock block, batch;
  std::size_t text = 0;
  for (int round = 0; round < 2000; ++round) {
    for (const FilePtr& e : entries) {
      ASSERT_EQ(f->PackElement(e, false, batch), nullptr);
      text += e->Name().size() + 1;
    }
    block.Splice(batch);
    if (round == 0) {
      std::size_t kept = batch.Capacity();
      EXPECT_GT(kept, 0u);
      for (const FilePtr& e : entries) ASSERT_EQ(f->PackElement(e, false, batch), nullptr);
      EXPECT_EQ(batch.Capacity(), kept);  // no new buffer for the next batch
      block.Splice(batch);
      text *= 2;
    }
  }
  EXPECT_EQ(block.Size(), 2001u * 60u);
  // The text, a few bytes per record of lengths, and the chunks' slack.
  EXPECT_LT(block.Capacity(), text + 6 * block.Size() + 256 * 1024);
}

}  // namespace
}  // namespace xoq::xoqlist::output
