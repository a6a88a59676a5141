// Formatters under the walker's load: many tasks render records at once
// (per-thread owner memory, per-thread collator clones, the record pool),
// and many tasks sort and render their own lists at once through the one
// sorter task.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "pkgs/xoqlist/output/formatter_factory.h"
#include "pkgs/xoqlist/output/sorting/collator.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fakes/fake_file_utilities.h"
#include "testsupport/fakes/fake_lookup.h"

namespace xoq::xoqlist::output {
namespace {

using testsupport::FakeFile;

// Sixteen threads share one formatter. Each builds its own list and writes its own slot of
// outputs, so the test needs no lock, and the slots are read after the joins.
TEST(FormatterConcurrencyTest, ManyTasksRenderAndSortTheirOwnDirectories) {
  auto lookup = std::make_shared<testsupport::FakeLookup>();
  lookup->users = {{"1", "one"}, {"2", "two"}};
  lookup->groups = {{"1", "g1"}, {"2", "g2"}};
  Settings s;
  s.AdaptiveColumnsWidth = true;
  s.PrintTotalSize = true;
  FormatterPtr f = CreateFormatterWithSorter(Format::kLong, lookup, std::make_shared<testsupport::FakeFileUtilities>(), s,
                                             sorting::NewCollator("en_US").value)
                       .value;
  constexpr int kDirs = 16, kEntries = 500;
  std::vector<std::string> outputs(kDirs);
  std::vector<std::thread> threads;
  for (int d = 0; d < kDirs; ++d) {
    threads.emplace_back([&, d] {
      auto dir = std::make_shared<FakeFile>("d" + std::to_string(d), std::make_shared<AttributesBuilder>());
      ElementList list;
      // Counting down from 499 makes the list start out of order, so the sort has work to do.
      for (int i = kEntries - 1; i >= 0; --i) {
        auto a = std::make_shared<AttributesBuilder>();
        // Owners alternate between neighbouring entries and between neighbouring directories:
        // entry 2 has id 1 in directory 0 and id 2 in directory 1. A name mixed up between threads
        // would therefore show.
        std::string id = std::to_string(1 + (i + d) % 2);
        // 500 records of 1024 used bytes make 512000 bytes, the "total 500" expected below.
        a->AddMode(0644).AddNlink(1).AddUID(id).AddGID(id).AddSize(i).AddUsed(1024);
        char name[16];
        snprintf(name, sizeof(name), "%c%04d", i % 2 ? 'B' : 'a', i);
        Result<ElementInfo*> r = f->ProcessElement(std::make_shared<FakeFile>(name, a, dir), false);
        // Leaves this thread's lambda only. Its slot then stays empty and the line count check
        // fails.
        ASSERT_TRUE(r.ok());
        list.push_back(r.value);
      }
      // The two operands may be evaluated in either order; the total is a sum, so sorting the list
      // first doesn't change it.
      outputs[d] = f->GetFormattedDirPath(dir, list, 0).value + f->GetElementsOutput(list);
      // Must follow the rendering, since released records may be handed to another thread at once.
      ReleaseAll(list);
    });
  }
  for (auto& t : threads) t.join();
  for (int d = 0; d < kDirs; ++d) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = outputs[d].find('\n', pos)) != std::string::npos; pos = nl + 1) {
      lines.push_back(outputs[d].substr(pos, nl - pos));
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEntries + 1));
    EXPECT_EQ(lines[0], "total 500");
    // en-US: a0000, a0002, ..., a0498, then B0001, ..., B0499 (byte order
    // would put the capitals first).
    for (int k = 0; k < kEntries; ++k) {
      const std::string& line = lines[k + 1];
      // Even numbers fill the first half and odd ones the second: k = 249 gives 498, k = 250 gives
      // 1, k = 499 gives 499.
      int i = k < kEntries / 2 ? 2 * k : 2 * (k - kEntries / 2) + 1;
      char name[16];
      snprintf(name, sizeof(name), "%c%04d", i % 2 ? 'B' : 'a', i);
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), name) << "dir " << d << " line " << i;
      std::string owner = (i + d) % 2 ? "two" : "one";
      std::string group = (i + d) % 2 ? "g2" : "g1";
      EXPECT_NE(line.find(" " + owner + " " + group + " "), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace xoq::xoqlist::output
