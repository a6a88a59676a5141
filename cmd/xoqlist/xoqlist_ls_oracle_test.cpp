// GNU ls as an oracle for the real xoqlist binary, both under LC_ALL=C:
// the short listing, -a, -A, -R (as sets of blocks) and -l field by field.
// The differences the lister has by design are left out of the comparison:
// "." and ".." come first in a block rather than in sort order (so no name
// here sorts before "."), those of a long listing are rendered alone (no
// column alignment; fields are compared, not blanks), and device files show their size rather
// than major and minor numbers (the tree is made without them). Modification
// times are kept well inside the recent and the old ranges, where both agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmd/xoqlist/listing_parsers.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/standard_tree.h"

namespace xoq::e2e {
namespace {

using testsupport::BuildStandardTree;
using testsupport::Join;
using testsupport::Lines;
using testsupport::ProgramPath;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::StandardTree;
using testsupport::TempDir;

class LsOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = ProgramPath("xoqlist");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << "missing binary " << bin_;
    ls_ = "/bin/ls";
    if (access(ls_.c_str(), X_OK) != 0) GTEST_SKIP() << "no GNU ls";
    // The standard tree: names that sort differently by bytes and by a
    // locale, hidden ones, blanks, non-UTF-8 bytes, a 255-byte name, every
    // kind but devices, set-id and sticky modes, old and recent times, and
    // nested, hidden and empty directories.
    Result<StandardTree> tree = BuildStandardTree(tmp_.Sub("tree"), {.devices = false});
    ASSERT_TRUE(tree.ok()) << ErrorText(tree.err);
  }

  RunResult X(std::vector<std::string> args) { return RunProgram(bin_, std::move(args), tmp_.path()); }
  RunResult Ls(std::vector<std::string> args) { return RunProgram(ls_, std::move(args), tmp_.path()); }

  TempDir tmp_;
  std::string bin_, ls_;
};

TEST_F(LsOracle, ShortAllAndAlmostAll) {
  struct Case {
    std::vector<std::string> xoqlist, ls;
  };
  const Case cases[] = {
      {{"tree"}, {"-1", "tree"}},
      {{"-a", "tree"}, {"-1a", "tree"}},
      {{"-A", "tree"}, {"-1A", "tree"}},
      {{"-1", "tree/dir"}, {"-1", "tree/dir"}},
      {{"tree/a"}, {"-1", "tree/a"}},
      {{"tree/emptydir"}, {"-1", "tree/emptydir"}},
  };
  for (const Case& c : cases) {
    RunResult x = X(c.xoqlist), l = Ls(c.ls);
    EXPECT_EQ(x.status, l.status) << Join(c.xoqlist, " ");
    EXPECT_EQ(x.out, l.out) << Join(c.xoqlist, " ");
  }
}

TEST_F(LsOracle, RecursiveBlocksAsSets) {
  for (const std::string flags : {"-R", "-Ra", "-RA"}) {
    RunResult x = X({flags, "tree"}), l = Ls({"-1" + flags.substr(1), "tree"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(Blocks(x.out), Blocks(l.out)) << flags << "\n" << x.out << "\n---\n" << l.out;
  }
}

// The long listing line by line, field by field (blanks between fields are
// not compared: alignment is the formatter's, and "." and ".." stand alone).
void ExpectSameLongListing(const std::string& ours, const std::string& theirs, const std::string& what) {
  auto a = Lines(ours), b = Lines(theirs);
  ASSERT_EQ(a.size(), b.size()) << what << "\n" << ours << "\n---\n" << theirs;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rfind("total ", 0) == 0 || a[i].empty() || a[i].back() == ':') {
      EXPECT_EQ(a[i], b[i]) << what;
      continue;
    }
    EXPECT_EQ(LongFields(a[i]), LongFields(b[i])) << what << "\n" << a[i] << "\n" << b[i];
  }
}

TEST_F(LsOracle, LongListingFieldByField) {
  struct Case {
    std::vector<std::string> xoqlist, ls;
  };
  const Case cases[] = {
      {{"-l", "tree"}, {"-l", "tree"}},
      {{"-la", "tree"}, {"-la", "tree"}},
      {{"-lA", "tree"}, {"-lA", "tree"}},
      {{"-ln", "tree"}, {"-ln", "tree"}},
      {{"-n", "tree/dir"}, {"-ln", "tree/dir"}},
      {{"-lh", "tree"}, {"-lh", "tree"}},
      {{"-l", "tree/ln"}, {"-l", "tree/ln"}},
      {{"-l", "tree/dln/"}, {"-l", "tree/dln/"}},
      {{"-l", "tree/emptydir"}, {"-l", "tree/emptydir"}},
  };
  for (const Case& c : cases) {
    RunResult x = X(c.xoqlist), l = Ls(c.ls);
    EXPECT_EQ(x.status, l.status) << Join(c.xoqlist, " ") << x.err;
    ExpectSameLongListing(x.out, l.out, Join(c.xoqlist, " "));
  }
  // ls scales the size column by the block size as well; only the totals
  // are comparable.
  RunResult x = X({"-l", "--block-size=4096", "tree"}), l = Ls({"-l", "--block-size=4096", "tree"});
  EXPECT_EQ(Lines(x.out).at(0), Lines(l.out).at(0));
}

TEST_F(LsOracle, RecursiveLongListingBlocks) {
  RunResult x = X({"-lR", "tree"}), l = Ls({"-lR", "tree"});
  ASSERT_EQ(x.status, 0) << x.err;
  auto xb = Blocks(x.out), lb = Blocks(l.out);
  ASSERT_EQ(xb.size(), lb.size());
  // Blocks keyed by their header line, each compared field by field.
  auto by_header = [](const std::multiset<std::string>& blocks) {
    std::map<std::string, std::string> m;
    for (const std::string& b : blocks) m[b.substr(0, b.find('\n'))] = b;
    return m;
  };
  auto xm = by_header(xb), lm = by_header(lb);
  for (const auto& [header, block] : lm) {
    ASSERT_EQ(xm.count(header), 1u) << header;
    ExpectSameLongListing(xm[header], block, header);
  }
}

}  // namespace
}  // namespace xoq::e2e
