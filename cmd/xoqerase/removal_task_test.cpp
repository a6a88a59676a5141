// The removal of one operand on the in-memory file system, whose faults
// make every failure of the classification happen on purpose.
#include "cmd/xoqerase/removal_task.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqerase {
namespace {

// Fixed limits for the walker. A batch of 100 entries is larger than any directory built in these
// tests, which the first test needs: f1 to f4 must arrive together for a failure on f2 to leave f3
// and f4 behind.
class Settings : public PerformanceSettingsProvider {
 public:
  int64_t GetBatchSize() const override { return 100; }
  int64_t GetMaxConcurrentBatches() const override { return 4; }
  int64_t GetMaxConcurrentDirs() const override { return 4; }
};

// Splits captured output into a multiset of lines: directories are walked in parallel, so the
// order of messages is not fixed, but a message printed twice must still show up as two. "a\nb"
// and "a\nb\n" both give {a, b}, and empty text gives the empty set.
std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What one removal left behind. err is the walk's or the kickoff's own failure; an entry that
// cannot be removed shows only in err_text and in code, with err still null.
struct Outcome {
  Error err;
  std::string out, err_text;
  int code = 0;
};

class RemovalTaskTest : public ::testing::Test {
 protected:
  // Tests also call this by hand between cases, to get an empty file system and a context whose
  // return value is not yet set. It leaves options_ as they are.
  void SetUp() override {
    fs_ = testsupport::MemFs::New();
    ctx_ = NewCommandContext();
  }
  // Removes the operand at path as a task does: on a thread of its own.
  Outcome Remove(const std::string& path, const std::optional<PrintPathInfo>& print = std::nullopt,
                 bool check_special = false, bool keep_root = false) {
    Result<FilePtr> root = fs_->GetFile(path);
    EXPECT_TRUE(root.ok()) << path;
    Outcome o;
    testsupport::OutputCapture capture;
    RemovalTask task(options_, *ctx_, print, check_special);
    // The wait group makes this call synchronous: the thread uses root, task and o by reference,
    // so they must not leave scope before Done.
    WaitGroup done;
    done.Add();
    StartService([&] {
      o.err = task.KickoffXoqerase(root.value, keep_root, settings_);
      done.Done();
    });
    done.Wait();
    capture.Stop();
    o.out = capture.Out();
    o.err_text = capture.Err();
    // Read from the shared context, where nothing here resets it: after a failed removal, later
    // ones in the same test also see 1 until SetUp runs again.
    o.code = ctx_->GetReturnValue();
    return o;
  }

  std::shared_ptr<testsupport::MemFs> fs_;
  std::shared_ptr<CommandContext> ctx_;
  RemovalOptions options_{.isRecursive = true};
  Settings settings_;
};

TEST_F(RemovalTaskTest, FailuresAreReportedOnceOrPassedUpSilently) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Error>> faults;  // removal failures
    std::multiset<std::string> messages;
    std::vector<std::string> left;  // besides the ancestors
  };
  // With an I/O error on f2, the batch stops after f1 is gone, so f3 and f4 stay; b, a and x then
  // fail as not empty with no mark on them, which makes four messages. With permission errors on
  // f2 and f3, the loop goes on to f4, and the mark left on b turns its "not empty" failure silent
  // and is handed on to a, then to x, so only the two files are named.
  const Case cases[] = {
      {"another failure ends its batch, and every ancestor is not empty",
       {{"/t/a/b/f2", kErrIO}},
       {"xoqerase: cannot remove 'x/a/b/f2': I/O error", "xoqerase: cannot remove 'x/a/b': Directory not empty",
        "xoqerase: cannot remove 'x/a': Directory not empty", "xoqerase: cannot remove 'x': Directory not empty"},
       {"/t/a/b/f2", "/t/a/b/f3", "/t/a/b/f4"}},
      {"entries refused for lack of permission are reported, the batch goes on, ancestors are silent",
       {{"/t/a/b/f2", kErrPermissionDenied}, {"/t/a/b/f3", kErrPermissionDenied}},
       {"xoqerase: cannot remove 'x/a/b/f2': Permission denied",
        "xoqerase: cannot remove 'x/a/b/f3': Permission denied"},
       {"/t/a/b/f2", "/t/a/b/f3"}},
      {"a read-only file system likewise",
       {{"/t/a/b/f1", kErrReadOnly}},
       {"xoqerase: cannot remove 'x/a/b/f1': Read-only file system"},
       {"/t/a/b/f1"}},
      {"a directory refused for lack of permission is reported once, like a file",
       {{"/t/a/b", kErrPermissionDenied}},
       {"xoqerase: cannot remove 'x/a/b': Permission denied"},
       {}},
      {"\"File exists\" from a directory is \"Directory not empty\"",
       {{"/t/a/b", kErrFileExists}},
       {"xoqerase: cannot remove 'x/a/b': Directory not empty", "xoqerase: cannot remove 'x/a': Directory not empty",
        "xoqerase: cannot remove 'x': Directory not empty"},
       {}},
      {"nothing fails", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    fs_->Add("t/ t/a/ t/a/b/ t/a/b/f1 t/a/b/f2 t/a/b/f3 t/a/b/f4 t/a/g t/h");
    for (const auto& [path, err] : c.faults) fs_->SetFault(path, testsupport::Fault{.remove_err = err});
    // The mapping shows /t as x, so the expected messages also prove that paths are printed as
    // typed and not as processed.
    Outcome o = Remove("/t", NewPrintPathInfo("x", "/t", "").value);
    EXPECT_EQ(o.err, nullptr) << c.what;
    EXPECT_EQ(Lines(o.err_text), c.messages) << c.what;
    // The exit code follows the messages: silent failures of ancestors occur only where an entry
    // below them was already reported.
    EXPECT_EQ(o.code, c.messages.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    for (const std::string& p : c.left) EXPECT_TRUE(fs_->Exists(p)) << c.what << ": " << p;
    // g and h lie outside the directory with the fault, so they must go in each case: a broken
    // batch ends neither the walk nor the batches of other directories.
    EXPECT_FALSE(fs_->Exists("/t/a/g")) << c.what;
    EXPECT_FALSE(fs_->Exists("/t/h")) << c.what;
    // Any fault keeps something below /t, or the directory b itself, so /t can go only in the case
    // without faults.
    EXPECT_EQ(fs_->Exists("/t"), !c.faults.empty()) << c.what;
  }
}

TEST_F(RemovalTaskTest, DirectoriesThatCannotBeRead) {
  // Permission: the walker stays silent; the directory still completes
  // and its removal is reported.
  fs_->Add("t/ t/u/ t/u/f t/ok/ t/ok/f");
  // The directory cannot be listed, so f is never seen and /t/u stays non-empty. No entry was
  // refused removal, so no mark is set and both /t/u and /t are reported.
  fs_->SetFault("/t/u", testsupport::Fault{.open_err = kErrPermissionDenied});
  Outcome o = Remove("/t");
  EXPECT_EQ(o.err, nullptr);
  EXPECT_EQ(Lines(o.err_text), (std::multiset<std::string>{"xoqerase: cannot remove '/t/u': Directory not empty",
                                                           "xoqerase: cannot remove '/t': Directory not empty"}));
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(fs_->Exists("/t/ok"));

  // Any other failure is the walker's to report, and the walk's error.
  SetUp();
  fs_->Add("t/ t/u/ t/u/f");
  // The same tree with an error the walker's handler does not silence: the walk returns it, yet
  // both directories still complete and get their own messages.
  fs_->SetFault("/t/u", testsupport::Fault{.open_err = kErrIO});
  o = Remove("/t");
  EXPECT_EQ(ErrorText(o.err), "error initializing cursor for /t/u: I/O error");
  EXPECT_EQ(Lines(o.err_text), (std::multiset<std::string>{"ERROR: error initializing cursor for /t/u: I/O error",
                                                           "xoqerase: cannot remove '/t/u': Directory not empty",
                                                           "xoqerase: cannot remove '/t': Directory not empty"}));
}

TEST_F(RemovalTaskTest, RootsByKindAndOptions) {
  fs_->Add("d/ d/f e/ f");
  // Neither recursive nor empty-directory mode: a directory operand is refused through the
  // returned error, before any removal is tried, while a plain file needs no option.
  options_ = RemovalOptions{.isVerbose = true};
  Outcome o = Remove("/d");
  EXPECT_EQ(ErrorText(o.err), "cannot remove '/d': Is a directory");
  EXPECT_TRUE(fs_->Exists("/d/f"));
  o = Remove("/f");
  EXPECT_EQ(o.err, nullptr);
  EXPECT_EQ(o.out, "removed '/f'\n");
  EXPECT_FALSE(fs_->Exists("/f"));

  options_ = RemovalOptions{.isEmptyDir = true, .isVerbose = true};
  o = Remove("/e");
  EXPECT_EQ(o.out, "removed directory '/e'\n");
  EXPECT_FALSE(fs_->Exists("/e"));
  // Empty-directory mode tries the removal without looking inside first. The refusal is an
  // ordinary removal failure, so it is printed and err stays null.
  o = Remove("/d");
  EXPECT_EQ(o.err, nullptr);
  EXPECT_EQ(o.err_text, "xoqerase: cannot remove '/d': Directory not empty\n");

  // With both options set the recursive one wins, since the empty-directory option is consulted
  // only when the removal is not recursive.
  options_ = RemovalOptions{.isEmptyDir = true, .isRecursive = true, .isVerbose = true};
  o = Remove("/d");
  EXPECT_EQ(Lines(o.out), (std::multiset<std::string>{"removed '/d/f'", "removed directory '/d'"}));
  EXPECT_FALSE(fs_->Exists("/d"));
}

TEST_F(RemovalTaskTest, KeptRootIsEmptiedAndReportedUnlessForced) {
  for (bool force : {false, true}) {
    SetUp();
    fs_->Add("d/ d/f d/s/ d/s/g");
    options_ = RemovalOptions{.isRecursive = true, .force = force};
    // Plays the operand "link/" whose target is /d. The walk empties /d but skips the removal of
    // the root record itself, and without force that is reported as a failure.
    Outcome o = Remove("/d", NewPrintPathInfo("link/", "/d/", "").value, false, /*keep_root=*/true);
    EXPECT_EQ(o.err, nullptr);
    EXPECT_EQ(o.err_text, force ? "" : "cannot remove 'link/': Not a directory\n");
    EXPECT_EQ(o.code, force ? 0 : 1);
    EXPECT_TRUE(fs_->Exists("/d"));
    EXPECT_FALSE(fs_->Exists("/d/f"));
    EXPECT_FALSE(fs_->Exists("/d/s"));
  }
}

TEST_F(RemovalTaskTest, SpecialDirectoriesAreNeitherWalkedNorEmptied) {
  fs_ = testsupport::MemFs::New(kNFS);
  fs_->Add("t/ t/snap/ t/snap/x t/f t/snapshots");
  // Only /t/snap is special. The walker's directory filter turns it away, so x is not reached and
  // /t/snap gets no message, but /t then fails as not empty.
  ctx_->SetSpecialDirPaths({"/t/snap"});
  Outcome o = Remove("/t", std::nullopt, /*check_special=*/true);
  EXPECT_EQ(o.err, nullptr);
  // The test is by the path's beginning, so a sibling whose name begins
  // with the special name counts too.
  EXPECT_EQ(Lines(o.err_text),
            (std::multiset<std::string>{
                "xoqerase: cannot remove '/t/snapshots': permission denied: file '/t/snapshots' is in a special directory",
                "xoqerase: cannot remove '/t': Directory not empty"}));
  EXPECT_TRUE(fs_->Exists("/t/snap/x"));
  EXPECT_FALSE(fs_->Exists("/t/f"));
  // Without the switch (a local operand) nothing is special.
  o = Remove("/t", std::nullopt, /*check_special=*/false);
  EXPECT_FALSE(fs_->Exists("/t"));
}

}  // namespace
}  // namespace xoq::xoqerase
