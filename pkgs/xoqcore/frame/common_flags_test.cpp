/*
 * Follows option values from a command line through parsing and bounds checks to the getters, the
 * debug log and a frozen copy of the settings, and also tests log line format, version text and
 * the thread cap. Most tests use a Fixture, whose Run parses and then processes the values with a
 * logger that only records paths. The DebugLogFileTest cases write real files in a temporary
 * directory instead. The debug log, the umask and the thread cap are process-wide, so a test that
 * changes one of them puts it back or discards it before the next test.
 */
#include "pkgs/xoqcore/frame/common_flags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/frame/max_threads.h"
#include "pkgs/xoqcore/frame/version.h"
#include "testsupport/fixtures/output_capture.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

using Args = std::vector<std::string>;

// A logger that records the paths it is given instead of opening them.
class RecordingLogger : public FileLogger {
 public:
  // Records the path before returning, so a call that fails can still be seen in paths.
  Error Init(const std::string& path) override {
    paths.push_back(path);
    return fail;
  }
  std::vector<std::string> paths;
  // Null, meaning success, unless a test sets it before Run.
  Error fail;
};

// Members are initialised in declaration order, so logger must stay above flags, whose initialiser
// uses it.
struct Fixture {
  cmdline::FlagSet fs{"prog"};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  CommonCommandFlags flags{logger};
  // Discarding first keeps the getters' log lines out of a destination set earlier in the process.
  // The options must be registered here, before Run can parse them.
  Fixture() {
    debuglog::Discard();
    flags.SetupCommonFlags(&fs);
  }
  // Returns the first failure of the two steps: after a parse error the values are not processed,
  // so no bound is tested and the logger is not called.
  Error Run(const Args& args) {
    Error err = fs.ParseArgs(args);
    if (err) return err;
    return flags.ProcessCommonFlagsValues();
  }
};

// A null Error gives "", which lets the table below write success as an empty message.
std::string Text(const Error& e) { return ErrorText(e); }

TEST(CommonFlagsTest, BoundsMessages) {
  struct Case {
    Args args;
    std::string message;  // "" for success
  };
  // Both ends of a range are allowed: 2048 passes for max-rpcs and 2049 fails, 1 passes and 0
  // fails. The 600 and 513 rows show that both names of the connections option share the range 1
  // to 512.
  const Case cases[] = {
      {{}, ""},
      {{"--max-rpcs=2048"}, ""},
      {{"--max-rpcs=1"}, ""},
      {{"--max-rpcs=2049"}, "invalid value for flag max-rpcs: must be between 1 and 2048"},
      {{"--max-rpcs=0"}, "invalid value for flag max-rpcs: must be between 1 and 2048"},
      {{"--max-connections=0"}, "invalid value for flag max-connections: must be between 1 and 512"},
      {{"--max-connections=600"}, "invalid value for flag max-connections: must be between 1 and 512"},
      {{"--xoq-experimental-n-connections=513"},
       "invalid value for flag xoq-experimental-n-connections: must be between 1 and 512"},
      {{"--max-connections=512"}, ""},
      {{"--xoq-experimental-batch-size=0"},
       "invalid value for flag xoq-experimental-batch-size: must be between 1 and 10000"},
      {{"--xoq-experimental-batch-size=10000"}, ""},
      {{"--xoq-experimental-n-concurrent-batches=10001"},
       "invalid value for flag xoq-experimental-n-concurrent-batches: must be between 1 and 10000"},
      {{"--xoq-experimental-n-concurrent-dirs=1000001"},
       "invalid value for flag xoq-experimental-n-concurrent-dirs: must be between 1 and 1000000"},
      {{"--xoq-experimental-n-concurrent-dirs=1000000"}, ""},
      {{"--xoq-experimental-rpc-retry-timeout=0"},
       "invalid value for flag xoq-experimental-rpc-retry-timeout: must be between 1 and 1000000"},
      {{"--xoq-experimental-rpc-retry-timeout=-5"},
       "invalid value for flag xoq-experimental-rpc-retry-timeout: must be between 1 and 1000000"},
  };
  for (const Case& c : cases) {
    // A new Fixture for each row, since a value or a "was given" mark left by one row would change
    // the result of the next.
    Fixture f;
    EXPECT_EQ(Text(f.Run(c.args)), c.message) << fmt::format("{}", fmt::join(c.args, " "));
  }
}

TEST(CommonFlagsTest, BoundsAreCheckedInOrderAndBeforeTheLog) {
  Fixture f;
  // The options are given in the reverse of the checking order, so the max-rpcs message shows that
  // the order is fixed by the checks and not by the command line.
  Error err = f.Run({"--xoq-experimental-rpc-retry-timeout=0", "--xoq-experimental-n-concurrent-dirs=0",
                     "--xoq-experimental-n-concurrent-batches=0", "--xoq-experimental-batch-size=0",
                     "--max-connections=0", "--max-rpcs=0", "--debug-log=/x"});
  EXPECT_EQ(Text(err), "invalid value for flag max-rpcs: must be between 1 and 2048");
  // A failed bound returns before the logger is called, so /x is not recorded although it was
  // given.
  EXPECT_TRUE(f.logger->paths.empty());
  // Each failure shows once those before it are mended.
  const std::vector<std::pair<std::string, std::string>> fixes = {
      {"max-rpcs", "8"}, {"max-connections", "8"}, {"xoq-experimental-batch-size", "8"},
      {"xoq-experimental-n-concurrent-batches", "8"}, {"xoq-experimental-n-concurrent-dirs", "8"}};
  // next[i] is the option that must fail once fixes[0] to fixes[i] are applied. With i = 0,
  // max-rpcs becomes 8 and max-connections, still 0, is reported.
  const std::vector<std::string> next = {"max-connections", "xoq-experimental-batch-size",
                                         "xoq-experimental-n-concurrent-batches", "xoq-experimental-n-concurrent-dirs",
                                         "xoq-experimental-rpc-retry-timeout"};
  for (size_t i = 0; i < fixes.size(); ++i) {
    // Set replaces this one value; the options not yet mended keep the 0 from the parse.
    ASSERT_EQ(f.fs.Set(fixes[i].first, fixes[i].second), nullptr);
    err = f.flags.ProcessCommonFlagsValues();
    ASSERT_NE(err, nullptr);
    // The "flag " before the name and the colon after it pin the whole name, so a longer name
    // containing it would not match.
    EXPECT_NE(Text(err).find("flag " + next[i] + ":"), std::string::npos) << Text(err);
  }
  ASSERT_EQ(f.fs.Set("xoq-experimental-rpc-retry-timeout", "8"), nullptr);
  EXPECT_EQ(f.flags.ProcessCommonFlagsValues(), nullptr);
  // One entry after six failed passes and one good one: the log is set up only when every bound
  // holds.
  EXPECT_EQ(f.logger->paths, Args{"/x"});
}

TEST(CommonFlagsTest, AliasRule) {
  {
    // Both given: the message names the first name of the list, whichever
    // carried the bad value; the later option's value is the one kept.
    Fixture f;
    EXPECT_EQ(Text(f.Run({"--xoq-experimental-n-connections=4", "--max-connections=600"})),
              "invalid value for flag xoq-experimental-n-connections: must be between 1 and 512");
    // A failed check does not undo the parse: the getter still gives the rejected 600.
    EXPECT_EQ(f.flags.GetConnectionsPerFs(), 600);
  }
  {
    Fixture f;
    // The 600 is overwritten by the later 4 before the check runs, so only the final value is
    // tested.
    ASSERT_EQ(f.Run({"--max-connections=600", "--xoq-experimental-n-connections=4"}), nullptr);
    EXPECT_EQ(f.flags.GetConnectionsPerFs(), 4);
  }
  {
    // Neither given: the value goes untested.
    Fixture f;
    // 0 is outside 1 to 512, but it was set through the setter, which does not count as giving the
    // option.
    f.flags.SetConnectionsPerFs(0);
    EXPECT_EQ(f.flags.ProcessCommonFlagsValues(), nullptr);
    // The check called directly also returns null when none of the listed names was given.
    EXPECT_EQ(f.flags.CheckIntFlagBoundariesForAlias(0, 1, 2, {"max-connections"}), nullptr);
  }
}

TEST(CommonFlagsTest, DebugLogFailureIsReturnedUnchanged) {
  Fixture f;
  // Must be set before Run, because the logger returns it during the processing step.
  f.logger->fail = NewPathError("open", "/nope/x", ENOENT);
  EXPECT_EQ(f.Run({"--debug-log=/nope/x"}), f.logger->fail);
}

TEST(CommonFlagsTest, NfsAndLocalDefaults) {
  Fixture f;
  // Only the dirs option is given, so 5 survives both sets of defaults while the batches value
  // follows them: 100 for NFS, then 50 for local.
  ASSERT_EQ(f.Run({"--xoq-experimental-n-concurrent-dirs=5"}), nullptr);
  f.flags.SetCommonFlagsNfs();
  EXPECT_EQ(f.flags.GetMaxConcurrentDirs(), 5);
  EXPECT_EQ(f.flags.GetMaxConcurrentBatches(), 100);
  f.flags.SetCommonFlagsLocal();
  EXPECT_EQ(f.flags.GetMaxConcurrentDirs(), 5);
  EXPECT_EQ(f.flags.GetMaxConcurrentBatches(), 50);

  Fixture g;
  ASSERT_EQ(g.Run({}), nullptr);
  EXPECT_EQ(g.flags.GetMaxConcurrentDirs(), 50);
  g.flags.SetCommonFlagsNfs();
  EXPECT_EQ(g.flags.GetMaxConcurrentDirs(), 1000);
  // The 1000 set by the NFS defaults does not count as a given value, so the local defaults can
  // replace it with 50.
  g.flags.SetCommonFlagsLocal();
  EXPECT_EQ(g.flags.GetMaxConcurrentDirs(), 50);
}

TEST(CommonFlagsTest, DefaultsAndLists) {
  Fixture f;
  ASSERT_EQ(f.Run({}), nullptr);
  EXPECT_EQ(f.flags.GetMaxRpcs().value, 1024);
  EXPECT_EQ(f.flags.GetConnectionsPerFs(), 8);
  EXPECT_EQ(f.flags.GetBatchSize(), 60);
  EXPECT_EQ(f.flags.GetMaxConcurrentBatches(), 50);
  EXPECT_EQ(f.flags.GetMaxConcurrentDirs(), 50);
  EXPECT_EQ(f.flags.GetRpcRetryTimeout(), 30);
  EXPECT_TRUE(f.flags.GetSpecialDirPaths().empty());
  // The logger is called even without --debug-log, with an empty path, so the list holds one empty
  // string and is not itself empty.
  EXPECT_EQ(f.logger->paths, Args{""});
  EXPECT_FALSE(f.flags.BypassNfsMaxFileSizeCheck());

  Fixture g;
  ASSERT_EQ(g.Run({"--special-dir-paths=/a,/b", "--special-dir-paths=/c"}), nullptr);
  // Each value is split at commas and a repeated option adds to the list: "/a,/b" then "/c" gives
  // three paths.
  EXPECT_EQ(g.flags.GetSpecialDirPaths(), (Args{"/a", "/b", "/c"}));
  // Unlike the NFS and local defaults above, this reset drops values given on the command line.
  g.flags.SetDefaultSpecialDirPaths();
  EXPECT_TRUE(g.flags.GetSpecialDirPaths().empty());
}

TEST(CommonFlagsTest, BackendMode) {
  struct Case {
    std::string name;
    bool ok;
    BackendMode mode;
  };
  // Names match by exact case, so "os" is accepted and "OS" is not. The mode in a failing row is
  // only a filler and is not compared.
  const Case cases[] = {{"auto", true, BackendMode::kAuto},
                        {"os", true, BackendMode::kOs},
                        {"kivo-nfsv3", true, BackendMode::kKivoNfsv3},
                        {"OS", false, BackendMode::kAuto},
                        {"", false, BackendMode::kAuto},
                        {"nfs", false, BackendMode::kAuto}};
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_EQ(f.Run({"--backend=" + c.name}), nullptr);  // not tested by the bounds
    // The name is resolved here, when the mode is asked for, so a bad name surfaces from this
    // getter and not from Run.
    Result<BackendMode> m = f.flags.GetBackendMode();
    EXPECT_EQ(m.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(m.value, c.mode);
    } else {
      EXPECT_EQ(Text(m.err), "unsupported backend mode: '" + c.name + "'");
    }
  }
  EXPECT_EQ(BackendModeString(BackendMode::kKivoNfsv3), "kivo-nfsv3");
  // A value outside the enumerators gives a fixed word instead of an error.
  EXPECT_EQ(BackendModeString(static_cast<BackendMode>(7)), "unknown");
}

TEST(CommonFlagsTest, ExperimentalFlags) {
  Fixture f;
  // max-connections shares its value with xoq-experimental-n-connections, yet giving the plain
  // name must not count as using an experimental flag.
  ASSERT_EQ(f.Run({"--max-rpcs=5", "--max-connections=3"}), nullptr);
  EXPECT_FALSE(f.flags.HasAnyExperimentalFlagsSet());
  Fixture g;
  ASSERT_EQ(g.Run({"--xoq-experimental-batch-size=5"}), nullptr);
  EXPECT_TRUE(g.flags.HasAnyExperimentalFlagsSet());
}

TEST(CommonFlagsTest, StaticProviderFreezesValues) {
  Fixture f;
  ASSERT_EQ(f.Run({}), nullptr);
  f.flags.SetCommonFlagsNfs();
  auto frozen = NewStaticPerformanceSettingsProvider(f.flags);
  // Both changes come after the copy. A provider that still read from flags would give 7, 50 and
  // 50 below instead of 60, 100 and 1000.
  f.flags.SetCommonFlagsLocal();
  f.flags.SetBatchSize(7);
  EXPECT_EQ(frozen->GetBatchSize(), 60);
  EXPECT_EQ(frozen->GetMaxConcurrentBatches(), 100);
  EXPECT_EQ(frozen->GetMaxConcurrentDirs(), 1000);
}

TEST(CommonFlagsTest, UsageTail) {
  // No FlagSet is attached: the usage text does not depend on registered options.
  CommonCommandFlags flags;
  const std::string tail = flags.GetCommonUsage();
  EXPECT_EQ(flags.GetCommonUsageHeader(), "");
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
  EXPECT_EQ(tail.rfind(" --max-connections\n         number of nfs connections to use per filesystem (default 8)\n\n"
                       "Development flags are listed in the Xoqsuite Toolkit User Guide at https://xoqsuite.example/",
                       0),
            0u);
  EXPECT_NE(tail.find(".\nReport bugs and find online help at: https://xoqsuite.example/"), std::string::npos);
  EXPECT_EQ(tail.back(), '\n');
  // The five line ends are those of the option name, its description, the blank line, the guide
  // line and the report line.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 5);
}

// Log lines: temporary directory per test.
class DebugLogFileTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, and before tmp_ is destroyed, so the log is not
  // left pointing into the temporary directory.
  void TearDown() override { debuglog::Discard(); }
  static std::string Read(const std::string& path) { return testsupport::ReadWholeFile(path); }

  testsupport::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const std::string dir_ = tmp_.path();
};

TEST_F(DebugLogFileTest, GettersLogEachReadAndTheFileIsAppended) {
  const std::string path = dir_ + "/debug.log";
  {
    // The inner block closes the stream, so this line is in the file before the debug log opens
    // it.
    std::ofstream out(path);
    out << "earlier line\n";
  }
  cmdline::FlagSet fs;
  CommonCommandFlags flags;
  flags.SetupCommonFlags(&fs);
  ASSERT_EQ(fs.ParseArgs({"--debug-log=" + path, "--special-dir-paths=/a,/b", "--backend=os"}), nullptr);
  // Opens the log and then writes the "Special dirs" line, the first one expected below; no getter
  // called here produces it.
  ASSERT_EQ(flags.ProcessCommonFlagsValues(), nullptr);
  flags.GetBatchSize();
  // The repeat is deliberate: the value is logged on each read, so two equal lines are expected.
  flags.GetBatchSize();
  flags.GetConnectionsPerFs();
  flags.GetMaxConcurrentBatches();
  flags.GetMaxConcurrentDirs();
  flags.GetMaxRpcs();
  flags.GetRpcRetryTimeout();
  flags.GetBackendMode();
  flags.SetBackendModeName("bad");
  flags.GetBackendMode();  // logs nothing
  // The message brings its own newline; a second one would show up as an extra empty line and
  // break the count below.
  debuglog::Log("ends with newline\n");
  debuglog::Discard();

  std::istringstream lines(Read(path));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  const std::vector<std::string> want = {
      "Special dirs are set to [/a /b]", "Batch size is set to 60", "Batch size is set to 60",
      "Connections per fs are set to 8", "Max concurrent batches are set to 50", "Max concurrent dirs are set to 50",
      "Max RPCs are set to 1024",        "RPC retry timeout is set to 30",      "Backend-mode is set to os",
      "ends with newline"};
  // The extra one is "earlier line", whose survival shows that the file was appended to and not
  // truncated.
  ASSERT_EQ(got.size(), want.size() + 1);
  EXPECT_EQ(got[0], "earlier line");
  // The time depends on the clock, so only its shape is matched; group 1 captures the message
  // after it.
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  for (size_t i = 0; i < want.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i + 1], m, stamp)) << got[i + 1];
    EXPECT_EQ(m[1].str(), want[i]);
  }
}

TEST_F(DebugLogFileTest, MissingDirectoryFailsWithTheOpenError) {
  cmdline::FlagSet fs;
  CommonCommandFlags flags;
  flags.SetupCommonFlags(&fs);
  const std::string path = dir_ + "/missing/debug.log";
  // The path is passed as a separate argument here, not after "=". Parsing succeeds because the
  // file is opened only in the processing step.
  ASSERT_EQ(fs.ParseArgs({"--debug-log", path}), nullptr);
  Error err = flags.ProcessCommonFlagsValues();
  EXPECT_EQ(Text(err), "open " + path + ": no such file or directory");
  // The errno can still be recovered from the error, not just its text.
  EXPECT_EQ(DeepErrno(err), ENOENT);
}

TEST_F(DebugLogFileTest, NewFileIsCreatedWithModeLessUmask) {
  const std::string path = dir_ + "/new.log";
  // With mask 027, a file created as 0666 ends up 0640: the group loses write and others lose
  // everything.
  mode_t old = umask(027);
  Error err = NewFileLogger()->Init(path);
  // Restored before the assertion, so a failure cannot leave the changed mask to later tests.
  umask(old);
  ASSERT_EQ(err, nullptr);
  debuglog::Discard();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DebugLogFormatTest, LineFormat) {
  // Makes the local time of the stamp equal to UTC wherever the test runs; tzset makes the C
  // library read the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2021-03-04 05:06:07 UTC
  const time_t when = 1614834367;
  EXPECT_EQ(debuglog::FormatLine("hello", when), "2021/03/04 05:06:07 hello\n");
  EXPECT_EQ(debuglog::FormatLine("hello\n", when), "2021/03/04 05:06:07 hello\n");
  // An empty message still gives a full line, with the space after the time kept.
  EXPECT_EQ(debuglog::FormatLine("", when), "2021/03/04 05:06:07 \n");
}

// Overrides only the tool name, so the version and the empty build type checked below are the base
// class's defaults.
class ListerVersion : public VersionInfoBase {
 public:
  std::string GetToolName() const override { return "xoqlist"; }
};
class BuildTypeVersion : public ListerVersion {
 public:
  std::string GetPackageBuildType() const override { return "debug"; }
};

TEST(VersionTest, Text) {
  ListerVersion v;
  EXPECT_EQ(v.GetPackageVersion(), "2.1.1");
  EXPECT_EQ(v.GetPackageBuildType(), "");
  EXPECT_FALSE(v.GetCommitID().empty());
  const std::string text = Version(v);
  EXPECT_EQ(text, "xoqlist (Xoqsuite) 2.1.1\n\n" + LegalNotice());
  EXPECT_NE(LegalNotice().find("Xoqsuite"), std::string::npos);
  EXPECT_NE(LegalNotice().find("https://xoqsuite.example/"), std::string::npos);
  // A build type is joined to the version with a hyphen; the empty one above adds no hyphen.
  EXPECT_EQ(Version(BuildTypeVersion()).rfind("xoqlist (Xoqsuite) 2.1.1-debug\n\n", 0), 0u);
}

TEST(MaxThreadsTest, CalibrateReportsTheCapInForce) {
  testsupport::OutputCapture capture(testsupport::OutputCapture::kStderrOnly);
  // Expects the cap to be 10000 on entry, so a test that changes it has to restore it.
  EXPECT_EQ(CalibrateMaxThreads(), 10000);
  EXPECT_EQ(capture.TakeErr(), "");

  SetMaxThreads(7);
  EXPECT_EQ(CalibrateMaxThreads(), 7);
  EXPECT_EQ(capture.TakeErr(), "warning: maxThreads found to be not 10000 but 7\n");
  EXPECT_EQ(GetMaxThreads(), 7);
  // The cap is shared by the whole process, so 7 must not outlast this test.
  SetMaxThreads(10000);
}

}  // namespace
}  // namespace xoq
