// Entries laid out by their enqueuer: the bytes of a run across blocks, the
// notes kept (all with a finalize callback, else only what must be
// reported), and blocks going back to their pool.
#include "pkgs/xoqarc/prepared_entries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pkgs/xoqarc/header_from_file.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqarc {
namespace {

using testsupport::MemFs;

std::string Data(std::size_t n) {
  std::string d(n, '\0');
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<char>('a' + (i * 7 + n) % 26);
  return d;
}

// Ustar: a POSIX extended header carries the time it was rendered at, and
// the tests render each header twice.
std::unique_ptr<HeaderSerializer> Serializer(const FilePtr& f, const std::string& name) {
  Result<std::shared_ptr<headerInternal>> h = HeaderFromFile(f, name, true);
  EXPECT_EQ(ErrorText(h.err), "");
  std::unique_ptr<HeaderSerializer> s = HeaderSerializerFactoryFromFormat(TarFormat::kUstar)->CreateHeaderSerializer(*h.value);
  EXPECT_EQ(ErrorText(s->Prepare()), "");
  return s;
}

std::string Joined(const PreparedEntries& run) {
  std::string out;
  for (const PreparedEntries::Block& b : run.Blocks()) out.append(b.data, b.used);
  return out;
}

TEST(PreparedEntries, ARunAcrossBlocksHoldsEachEntryWholeInOrder) {
  // 400 files of up to 16 KiB, a directory among them: well over one block.
  for (bool keep_paths : {false, true}) {
    auto fs = MemFs::New();
    auto pool = std::make_shared<EntryBlockPool>();
    PreparedEntries run(pool, keep_paths);
    std::string want;
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
      const std::string p = "/f" + std::to_string(i);
      const std::size_t size = static_cast<std::size_t>(i * 41 % (16 * 1024 + 1));
      fs->AddFile(p, Data(size));
      FilePtr f = fs->GetFile(p).value;
      std::unique_ptr<HeaderSerializer> s = Serializer(f, p.substr(1));
      want += s->Serialize() + Data(size);
      want.resize((want.size() + 511) / 512 * 512, '\0');
      if (size == 0) {
        run.AddEntry(*s, p.substr(1));
      } else {
        run.AddSmallFile(*s, *f, *f->Open(XOQFlag::kRead).value, p.substr(1));
      }
      paths.push_back(p.substr(1));
      if (i == 200) {
        fs->AddDir("/d");
        FilePtr d = fs->GetFile("/d").value;
        std::unique_ptr<HeaderSerializer> ds = Serializer(d, "d/");
        want += ds->Serialize();
        run.AddEntry(*ds, "d/");
        paths.push_back("d/");
      }
    }
    EXPECT_EQ(run.Count(), 401u);
    EXPECT_GT(run.Blocks().size(), 10u);
    EXPECT_EQ(Joined(run) == want, true) << keep_paths;
    std::vector<std::string> noted;
    for (const PreparedEntryNote& n : run.Notes()) noted.push_back(n.pathToPrint);
    EXPECT_EQ(noted, keep_paths ? paths : std::vector<std::string>{}) << keep_paths;
  }
}

TEST(PreparedEntries, OnlyWhatMustBeReportedKeepsANoteWithoutAFinalizeCallback) {
  auto fs = MemFs::New();
  PreparedEntries run(std::make_shared<EntryBlockPool>(), false);
  for (const char* p : {"/a", "/b", "/c"}) fs->AddFile(p, Data(900));
  std::vector<std::unique_ptr<HeaderSerializer>> ss;
  for (const char* p : {"/a", "/b", "/c"}) ss.push_back(Serializer(fs->GetFile(p).value, p + 1));
  fs->Modify("/b", [](MemFs::Node& n) { n.data.resize(100); });
  for (int i = 0; i < 3; ++i) {
    FilePtr f = fs->GetFile(std::string("/") + "abc"[i]).value;
    run.AddSmallFile(*ss[static_cast<std::size_t>(i)], *f, *f->Open(XOQFlag::kRead).value, std::string(1, "abc"[i]));
  }
  ASSERT_EQ(run.Notes().size(), 1u);
  EXPECT_EQ(run.Notes()[0].pathToPrint, "b");
  EXPECT_EQ(ErrorText(run.Notes()[0].readErr), "b: File shrank by 800 bytes; padding with zeros");
  // b's data area (each entry: its header block, then 1024 bytes of data):
  // what it still had, then zeros.
  const std::string bytes = Joined(run);
  const std::size_t entry = bytes.size() / 3;
  const std::size_t b_data = entry + entry - 1024;
  EXPECT_EQ(bytes.substr(b_data, 1024), Data(900).substr(0, 100) + std::string(924, '\0'));
}

TEST(PreparedEntries, BlocksGoBackToThePoolAndAreReused) {
  auto fs = MemFs::New();
  auto pool = std::make_shared<EntryBlockPool>();
  fs->AddDir("/d");
  FilePtr d = fs->GetFile("/d").value;
  std::set<const char*> first;
  {
    PreparedEntries run(pool, false);
    std::unique_ptr<HeaderSerializer> s = Serializer(d, "d/");
    for (int i = 0; i < 2000; ++i) run.AddEntry(*s, "d/");  // 3 blocks and more
    for (const PreparedEntries::Block& b : run.Blocks()) first.insert(b.data);
    run.ReleaseBlocks();
    EXPECT_TRUE(run.Blocks().empty());
  }
  PreparedEntries again(pool, false);
  std::unique_ptr<HeaderSerializer> s = Serializer(d, "d/");
  for (int i = 0; i < 2000; ++i) again.AddEntry(*s, "d/");
  for (const PreparedEntries::Block& b : again.Blocks()) EXPECT_EQ(first.count(b.data), 1u);
}

}  // namespace
}  // namespace xoq::xoqarc
