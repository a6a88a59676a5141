// xoqarc -x against hostile archives: every member either refused (status
// 2) or contained below the destination, and a canary folder beside the
// destination (reached by "..", by an absolute path and by links) never
// changes. The archives are written block by block (archive_for_test.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pkgs/xoqarc/archive_for_test.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/manifest.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::Diff;
using testsupport::kAllButAtime;
using testsupport::ProgramPath;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::Snapshot;
using testsupport::TempDir;
using xoqarc::tartest::BlockSpec;
using xoqarc::tartest::EndOfArchive;
using xoqarc::tartest::Extended;
using xoqarc::tartest::File;
using xoqarc::tartest::Member;
using xoqarc::tartest::Record;

std::string Dir(const std::string& name) {
  BlockSpec s;
  s.name = name;
  s.type = '5';
  s.mode = "0000755";
  return Member(s);
}

std::string Link(char type, const std::string& name, const std::string& target) {
  BlockSpec s;
  s.name = name;
  s.type = type;
  s.linkname = target;
  s.mode = "0000777";
  return Member(s);
}
std::string Sym(const std::string& name, const std::string& target) { return Link('2', name, target); }
std::string Hard(const std::string& name, const std::string& target) { return Link('1', name, target); }

// A member whose name is given by a PAX record (any length).
std::string LongFile(const std::string& name, const std::string& data) {
  return Extended('x', Record("path", name)) + File("placeholder-name", data);
}

// What a case's folder holds: the destination "out" and the canary
// "outside" with one file, both below the test's own folder.
struct Layout {
  std::string root, out, outside;
};

struct Case {
  const char* name;
  // The archive, given the layout (absolute paths of the canary).
  std::function<std::string(const Layout&)> archive;
  // 0: contained (status 0); 2: some member refused or failed.
  int status;
  // Extra arguments (strategy).
  std::vector<std::string> args = {};
  // Set up before the run (links already in the destination).
  std::function<void(const Layout&)> before = nullptr;
  // Checked after the run.
  std::function<void(const Layout&, const RunResult&)> check = nullptr;
};

std::string Component100k() {
  std::string name;
  name.reserve(200010);
  for (int i = 0; i < 100000; ++i) name += "a/";
  return name + "f";
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"DotDotFile", [](const Layout&) { return File("../outside/victim", "owned") + File("ok", "1"); }, 2,
       {}, nullptr,
       [](const Layout& l, const RunResult& r) {
         EXPECT_THAT(r.err, HasSubstr("xoqarc: ../outside/victim: Member name contains '..'\n"));
         EXPECT_EQ(testsupport::ReadWholeFile(l.out + "/ok"), "1");
       }},
      {"DotDotInside", [](const Layout&) { return File("a/../../outside/victim", "owned"); }, 2},
      {"DotDotAlone", [](const Layout&) { return Dir("..") + Dir("a/..") + Dir("a/../"); }, 2},
      {"AbsoluteIsContained",
       [](const Layout& l) { return File(l.outside + "/victim", "owned"); }, 0, {}, nullptr,
       [](const Layout& l, const RunResult& r) {
         EXPECT_EQ(testsupport::ReadWholeFile(l.out + l.outside + "/victim"), "owned");
         EXPECT_THAT(r.err, HasSubstr("xoqarc: Removing leading `/' from member names\n"));
       }},
      {"FileBeneathUnsafeLink",
       [](const Layout& l) { return Sym("l", l.outside) + File("l/victim", "owned") + File("l/new", "x"); }, 2},
      {"FileBeneathRelativeLink",
       [](const Layout&) { return Sym("l", "../outside") + File("l/victim", "owned"); }, 2},
      {"DirThenLinkThenFile",
       [](const Layout& l) { return Dir("d/") + Sym("d", l.outside) + File("d/victim", "owned"); }, 2},
      {"DirThenLinkThenFileKeep",
       [](const Layout& l) { return Dir("d/") + Sym("d", l.outside) + File("d/victim", "owned"); }, 2,
       {"--keep-old-files"}},
      {"HardLinkThroughLink",
       [](const Layout& l) { return Sym("l", l.outside) + Hard("h", "l/victim"); }, 2},
      {"HardLinkUpward", [](const Layout&) { return Hard("h", "../outside/victim"); }, 2},
      {"HardLinkDotDotRest", [](const Layout&) { return Hard("h", "x/../../outside/victim") + Hard("i", "a/.."); },
       2},
      // A postponed link under "a/" after "a" became a link to a link that
      // ends outside.
      {"PostponedUnderReplacedDir",
       [](const Layout& l) {
         return Sym("p", l.outside) + Dir("a/") + Sym("a", "p") + Sym("a/x", "/etc") + Hard("a/y", "ok") +
                File("ok", "1");
       },
       2, {}, nullptr,
       [](const Layout& l, const RunResult&) {
         struct stat st;
         EXPECT_NE(::lstat((l.outside + "/x").c_str(), &st), 0);
         EXPECT_NE(::lstat((l.outside + "/y").c_str(), &st), 0);
       }},
      {"DanglingLinkInDestination",
       [](const Layout&) { return File("d/victim", "owned") + File("d/sub/new", "x"); }, 2, {},
       [](const Layout& l) { ASSERT_EQ(::symlink((l.outside + "/newdir").c_str(), (l.out + "/d").c_str()), 0); },
       [](const Layout& l, const RunResult& r) {
         EXPECT_THAT(r.err, HasSubstr("xoqarc: d/victim: Cannot open: Not a directory\n"));
         char buf[256];
         EXPECT_GT(::readlink((l.out + "/d").c_str(), buf, sizeof buf), 0) << "the link stays";
       }},
      {"LinkToOutsideDirInDestination",
       [](const Layout&) { return File("d/victim", "owned"); }, 2, {},
       [](const Layout& l) { ASSERT_EQ(::symlink(l.outside.c_str(), (l.out + "/d").c_str()), 0); }},
      {"HardLinkCycle",
       [](const Layout&) { return Hard("x", "y") + Hard("y", "x") + Hard("a", "a/b") + File("a/b", "1"); }, 2},
      {"HardLinkToItself", [](const Layout&) { return File("s", "1") + Hard("s", "s"); }, 0, {}, nullptr,
       [](const Layout& l, const RunResult&) { EXPECT_EQ(testsupport::ReadWholeFile(l.out + "/s"), "1"); }},
      {"HundredThousandComponents", [](const Layout&) { return LongFile(Component100k(), "x"); }, 2},
      {"PaxSizeMax",
       [](const Layout&) {
         return Extended('x', Record("size", "18446744073709551615")) + File("big", "x") + File("after", "y");
       },
       2},
      {"EmptySymlinkTarget", [](const Layout&) { return Sym("e", "") + File("ok", "1"); }, 2, {}, nullptr,
       [](const Layout& l, const RunResult& r) {
         EXPECT_THAT(r.err, HasSubstr("xoqarc: e: Cannot create symlink to '': "));
         EXPECT_EQ(testsupport::ReadWholeFile(l.out + "/ok"), "1");
       }},
  };
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExtractHostile : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractHostile, RefusedOrContained) {
  const Case& c = GetParam();
  TempDir tmp;
  Layout l{tmp.path(), tmp.Sub("out"), tmp.Sub("outside")};
  tmp.MakeDir("out");
  tmp.MakeDir("outside");
  tmp.WriteFile("outside/victim", "original");
  if (c.before) c.before(l);
  tmp.WriteFile("a.tar", c.archive(l) + EndOfArchive());
  const testsupport::Manifest before = Snapshot(l.outside);

  RunOptions o;
  o.args = {"-xf", tmp.Sub("a.tar"), "-C", l.out};
  o.args.insert(o.args.end(), c.args.begin(), c.args.end());
  // The cycles must not hang; the deepest name costs a path walk per level
  // in the kernel (and much more under a sanitizer).
  o.timeout_ms = 180000;
  RunResult r = RunProgram(ProgramPath("xoqarc"), o);
  EXPECT_EQ(r.status, c.status) << r;
  EXPECT_EQ(Diff(before, Snapshot(l.outside), kAllButAtime), "");
  EXPECT_EQ(testsupport::ReadWholeFile(l.outside + "/victim"), "original");
  if (c.check) c.check(l, r);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ExtractHostile, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace xoq::e2e
