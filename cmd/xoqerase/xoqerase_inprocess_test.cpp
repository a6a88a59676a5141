// The remover run inside the test process, where its seams can be
// reached: "/" stood in for by a folder of the test's, a directory swapped
// for a link in the middle of its removal, removal tasks held at their
// start to count how many run at once, and the per-path counts after a
// stream of piped paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cmd/xoqerase/xoqerase_context.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/local/beneath.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqerase {
namespace {

using testsupport::Exists;
using testsupport::TempDir;

struct RunOutcome {
  int code = -1;
  std::string out, err;
};

// Runs the program on args with hooks; stdin_data, when given, is piped
// to it (it must fit in a pipe). ctx is the run's command context.
RunOutcome RunInProcess(const std::vector<std::string>& args, XoqeraseTestHooks hooks,
                 const std::optional<std::string>& stdin_data = std::nullopt,
                 std::shared_ptr<CommandContext> ctx = nullptr) {
  int in = -1;
  if (stdin_data) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::fcntl(p[1], F_SETPIPE_SZ, 1 << 20) > 0, true);
    EXPECT_EQ(::write(p[1], stdin_data->data(), stdin_data->size()), static_cast<ssize_t>(stdin_data->size()));
    ::close(p[1]);
    in = p[0];
  } else {
    in = ::open("/dev/null", O_RDONLY);
  }
  hooks.stdin_fd = in;
  if (!ctx) ctx = NewCommandContext();
  RunOutcome r;
  testsupport::OutputCapture capture;
  auto make = [&]() -> Result<std::unique_ptr<Program>> {
    return std::unique_ptr<Program>(new XoqeraseContext(ctx, hooks));
  };
  r.code = DriveProgram(XoqeraseProgramInfo(), make, args);
  capture.Stop();
  r.out = capture.Out();
  r.err = capture.Err();
  ::close(in);
  return r;
}

TEST(XoqeraseInProcess, TheProtectedRootIsRefusedUnderRecursionHoweverItIsNamed) {
  EXPECT_EQ(XoqeraseTestHooks{}.protected_root, "/");
  TempDir t;
  t.MakeDir("root");
  t.MakeDir("root/sub");
  t.WriteFile("root/sub/f", "x");
  t.MakeDir("other");
  t.WriteFile("other/f", "x");
  ASSERT_EQ(::symlink(t.Sub("root").c_str(), t.Sub("lroot").c_str()), 0);
  XoqeraseTestHooks hooks;
  hooks.protected_root = t.Sub("root");

  RunOutcome r = RunInProcess({"-r", t.Sub("root"), t.Sub("root/"), t.Sub("lroot/"), t.Sub("root//sub/.."), t.Sub("other")},
                       hooks);
  EXPECT_EQ(r.code, 1);
  const std::string refusal = "xoqerase: it is dangerous to operate recursively on '/'\n";
  EXPECT_EQ(r.err, refusal + refusal + refusal + "xoqerase: refusing to remove '.' or '..' directory: skipping '" +
                       t.Sub("root//sub/..") + "'\n");
  EXPECT_TRUE(Exists(t.Sub("root/sub/f")));
  EXPECT_TRUE(Exists(t.Sub("lroot")));
  // The run went on past the refusals.
  EXPECT_FALSE(Exists(t.Sub("other")));

  // Without -r it is a directory like any other; below it nothing is
  // protected.
  r = RunInProcess({t.Sub("root")}, hooks);
  EXPECT_EQ(r.err, "error running xoqerase: cannot remove '" + t.Sub("root") + "': Is a directory\n");
  r = RunInProcess({"-r", t.Sub("root/sub")}, hooks);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Exists(t.Sub("root/sub")));
  EXPECT_TRUE(Exists(t.Sub("root")));
}

TEST(XoqeraseInProcess, DotAndDotDotAreRecognisedByTheLastComponent) {
  struct Case {
    const char* operand;
    bool refused;
  };
  const Case cases[] = {{".", true},   {"..", true},  {"./", true},   {"a/.", true},   {"a/..//", true},
                        {"/..", true}, {"a", false},  {".a", false},  {"a./", false},  {"...", false},
                        {"/", false},  {"", false},   {"a/.b", false}, {"..a/b", false}};
  for (const Case& c : cases) EXPECT_EQ(IsDotOrDotDot(c.operand), c.refused) << c.operand;
}

class SwappedDirectory : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { local::SetComponentWalkForTest(GetParam()); }
  void TearDown() override { local::SetComponentWalkForTest(false); }
};

TEST_P(SwappedDirectory, ALinkPutInPlaceOfADirectoryBeingRemovedLeavesItsTargetWhole) {
  TempDir t;
  t.MakeDir("tree");
  t.MakeDir("tree/victim");
  t.MakeDir("canary");
  // The canary holds the very names being removed.
  for (int i = 0; i < 100; ++i) {
    t.WriteFile("tree/victim/f" + std::to_string(i), "v");
    t.WriteFile("canary/f" + std::to_string(i), "canary");
  }
  t.MakeDir("canary/sub");
  t.WriteFile("canary/sub/keep", "canary");

  std::atomic<bool> swapped{false};
  XoqeraseTestHooks hooks;
  hooks.before_batch = [&](const FileBatch& batch) {
    FilePtr dir = batch.front()->Parent();
    if (!dir || dir->Name() != "victim" || swapped.exchange(true)) return;
    ASSERT_EQ(::rename(t.Sub("tree/victim").c_str(), t.Sub("tree/victim.old").c_str()), 0);
    ASSERT_EQ(::symlink(t.Sub("canary").c_str(), t.Sub("tree/victim").c_str()), 0);
  };
  RunOutcome r = RunInProcess({"-r", "--xoq-experimental-batch-size=10", t.Sub("tree")}, hooks);
  ASSERT_TRUE(swapped.load());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(testsupport::ReadWholeFile(t.Sub("canary/f" + std::to_string(i))), "canary") << i << r.err;
  }
  EXPECT_EQ(testsupport::ReadWholeFile(t.Sub("canary/sub/keep")), "canary");
  struct stat st;
  ASSERT_EQ(::lstat(t.Sub("canary").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(BothWalks, SwappedDirectory, ::testing::Bool());

TEST(XoqeraseInProcess, TwelveOperandsAtMostTenAtOnceOnAPoolOfFourThreads) {
  const int saved_cap = GetMaxThreads();
  SetMaxThreads(4);
  TempDir t;
  std::vector<std::string> args = {"-r", "--xoq-experimental-batch-size=3"};
  for (int op = 0; op < 12; ++op) {
    const std::string d = "op" + std::to_string(op);
    t.MakeDir(d);
    for (int s = 0; s < 5; ++s) {
      t.MakeDir(d + "/s" + std::to_string(s));
      for (int f = 0; f < 10; ++f) t.WriteFile(d + "/s" + std::to_string(s) + "/f" + std::to_string(f), "");
    }
    args.push_back(t.Sub(d));
  }
  std::mutex mu;
  int running = 0, peak = 0, started = 0, ended = 0;
  // The first ten wait for each other: all ten must run at once.
  WaitGroup first_ten;
  first_ten.Add(kMaxRemovalTasks);
  XoqeraseTestHooks hooks;
  hooks.task_started = [&] {
    bool wait = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      peak = std::max(peak, ++running);
      wait = ++started <= kMaxRemovalTasks;
    }
    if (wait) {
      first_ten.Done();
      first_ten.Wait();
    }
  };
  hooks.task_ended = [&] {
    std::lock_guard<std::mutex> lock(mu);
    --running;
    ++ended;
  };
  RunOutcome r = RunInProcess(args, hooks);
  SetMaxThreads(saved_cap);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(peak, kMaxRemovalTasks);
  // The run ends only after all of them.
  EXPECT_EQ(ended, 12);
  for (int op = 0; op < 12; ++op) EXPECT_FALSE(Exists(t.Sub("op" + std::to_string(op)))) << op;
}

TEST(XoqeraseInProcess, AStreamOfPathsKeepsTheLoadedPathsBounded) {
  TempDir t;
  std::string input;
  const int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    t.WriteFile("f" + std::to_string(i), "");
    input += t.Sub("f" + std::to_string(i)) + '\0';
  }
  t.MakeDir("d");
  t.MakeDir("d/e");
  t.MakeDir("m");
  t.WriteFile("m/g", "");
  ASSERT_EQ(::symlink(t.Sub("m").c_str(), t.Sub("l").c_str()), 0);
  input += t.Sub("d/e") + '\0' + t.Sub("l/") + '\0';
  auto ctx = NewCommandContext();
  std::atomic<size_t> most{0};
  XoqeraseTestHooks hooks;
  hooks.task_started = [&] {
    size_t n = ctx->LoadedPathCount();
    size_t m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  };
  RunOutcome r = RunInProcess({"-r0f"}, hooks, input, ctx);
  EXPECT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < kFiles; i += 97) EXPECT_FALSE(Exists(t.Sub("f" + std::to_string(i)))) << i;
  EXPECT_FALSE(Exists(t.Sub("d/e")));
  EXPECT_FALSE(Exists(t.Sub("m/g")));
  EXPECT_TRUE(Exists(t.Sub("l")));
  // Each running task holds at most two paths (a link written with a
  // trailing "/" holds the link too), the preparation on the main task two more.
  EXPECT_LE(most.load(), 2u * (kMaxRemovalTasks + 1));
  EXPECT_GT(most.load(), 0u);
  EXPECT_EQ(ctx->LoadedPathCount(), 0u);
}

}  // namespace
}  // namespace xoq::xoqerase
