// A mutation run: archives of GNU tar with random bytes flipped and random
// cuts, plain and gzipped, from a file and from a pipe, each listed under a
// time limit and a cap on the memory the program may take. Every run must
// end by itself with one of the archiver's statuses, never by a signal. The
// seed is fixed, so a failing case comes back on every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using testsupport::BuildTree;
using testsupport::ProgramPath;
using testsupport::ReadWholeFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

std::string Mutate(std::string data, std::mt19937& rng) {
  const int kind = static_cast<int>(rng() % 3);
  if (kind != 1) {
    for (int flips = 1 + static_cast<int>(rng() % 8); flips > 0; --flips) {
      data[rng() % data.size()] ^= static_cast<char>(1 + rng() % 255);
    }
  }
  if (kind != 0) data.resize(rng() % (data.size() + 1));
  return data;
}

TEST(XoqarcMutation, DamagedArchivesNeverHangOrCrash) {
  TempDir dir;
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
  ASSERT_EQ(ErrorText(BuildTree(dir.Sub("t"), "a=alpha b[size=3000] c/ c/d=x l->a h=>a " + deep + "=deep")), "");
  std::vector<std::string> bases;
  for (const char* format : {"pax", "gnu"}) {
    RunOptions o;
    o.args = {std::string("--format=") + format, "-cf", std::string(format) + ".tar", "t"};
    o.cwd = dir.path();
    ASSERT_EQ(RunProgram("tar", o).status, 0);
    ASSERT_EQ(RunProgram("gzip", {"-k", dir.Sub(std::string(format) + ".tar")}).status, 0);
    bases.push_back(std::string(format) + ".tar");
    bases.push_back(std::string(format) + ".tar.gz");
  }
  std::mt19937 rng(20240305);
  const std::string bin = ProgramPath("xoqarc");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitized binary starts and runs many times slower: fewer cases keep
  // the run within the test's time limit.
  constexpr int kCases = 60;
#else
  constexpr int kCases = 600;
#endif
  for (int i = 0; i < kCases; ++i) {
    const std::string& base = bases[i % bases.size()];
    const bool gz = base.size() > 3 && base.substr(base.size() - 3) == ".gz";
    const std::string data = Mutate(ReadWholeFile(dir.Sub(base)), rng);
    const bool pipe = (i / bases.size()) % 2 == 1;
    RunOptions o;
    // At most 1 GiB of writable memory; thread stacks count towards it. (A
    // sanitizer build reserves its shadow memory beyond any such cap.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    o.prefix = {"prlimit", "--data=1073741824", "--"};
#endif
    o.timeout_ms = 30000;
    o.args = {i % 3 == 0 ? "-tv" : "-t"};
    if (pipe) {
      o.stdin_data = data;
      if (gz) o.args.push_back("-z");
    } else {
      dir.WriteFile("m.tar", data);
      o.args.push_back("-f");
      o.args.push_back(dir.Sub("m.tar"));
    }
    RunResult r = RunProgram(bin, o);
    SCOPED_TRACE(::testing::Message() << "mutation " << i << " of " << base << (pipe ? " on a pipe" : ""));
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r;
    // Messages may quote damaged bytes (newlines among them): only their
    // starts are the archiver's.
    if (!r.err.empty()) {
      EXPECT_TRUE(r.err.rfind("xoqarc: ", 0) == 0 || r.err.rfind("gzip", 0) == 0) << r;
    }
  }
}

}  // namespace
}  // namespace xoq::e2e
