// The real xoqclone binary copying a local tree onto an NFS server that
// goes away: stopped in the middle of the copy, or restarted between a
// file's writes and its close. Either way the run must end (the RPC retries
// give up), say what failed and exit with 1, and every file its -v lines
// report as copied must be whole on the server: a restart may have lost
// unstable writes, which the changed write verifier reveals, so that file
// must fail rather than be reported.
//
// The server is one of the test's own (OwnNfsServer: the test-server
// script nested in a network namespace of its own), so stopping it
// disturbs no other test. The moment is staged with the system-call gate:
// the program stops at the chosen call while the test acts on the server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"
#include "testsupport/e2e/syscall_gate.h"
#include "testsupport/nfs/nfs_fixture.h"
#include "testsupport/nfs/own_nfs_server.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::e2e {
namespace {

using ::testing::HasSubstr;
using testsupport::GateCall;
using testsupport::GatedResult;
using testsupport::GateOptions;
using testsupport::Lines;
using testsupport::OwnNfsServer;
using testsupport::ProgramPath;
using testsupport::ReadTraceeString;
using testsupport::ReadWholeFile;
using testsupport::RunGated;
using testsupport::TempDir;
using testsupport::TempDirOptions;
using testsupport::WriteFileAt;

// Data of its own for each file, so a piece of one file in another shows.
std::string FileData(int index, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i / 4096 + static_cast<size_t>(index)) % 26);
  return data;
}

// The last path component.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The source and destination of each "'SRC' -> 'DST'" line of -v that names
// a file (the names of the tree's files begin with "file-").
std::map<std::string, std::string> ReportedFiles(const std::string& out) {
  std::map<std::string, std::string> files;
  for (const std::string& line : Lines(out)) {
    const std::string sep = "' -> '";
    auto mid = line.find(sep);
    if (line.size() < 2 || line.front() != '\'' || line.back() != '\'' || mid == std::string::npos) continue;
    std::string src = line.substr(1, mid - 1), dst = line.substr(mid + sep.size());
    dst.pop_back();
    if (BaseName(src).rfind("file-", 0) == 0) files[src] = dst;
  }
  return files;
}

// The path of descriptor fd of thread tid ("" when it cannot be read).
std::string FdPath(pid_t tid, uint64_t fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The path an openat or openat2 call is given ("" for any other call).
std::string OpenedPath(const GateCall& call) {
  if (call.nr == SYS_openat || call.nr == SYS_openat2) return ReadTraceeString(call.tid, call.args[1]);
  return "";
}

class XoqcloneNfsFault : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run with the other NFS tests, under the test-server script.
    if (!testsupport::GetNfsEnv()) GTEST_SKIP() << "XOQ_NFS_SERVER not set";
    if (std::string why = server_.Start(); !why.empty()) GTEST_SKIP() << why;
    bin_ = ProgramPath("xoqclone");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
    mounts_ = local_.Sub("mounts");
    ASSERT_EQ(ErrorText(WriteFileAt(mounts_, testsupport::NfsMountTableLine(server_.env().proxy_server,
                                                                            server_.env().export_dir))),
              "");
    src_ = local_.Sub("src");
    dst_ = server_.env().export_dir + "/copy";
  }

  // dirs folders of files_per_dir files each, of size bytes.
  void MakeTree(int dirs, int files_per_dir, size_t size) {
    for (int d = 0; d < dirs; ++d) {
      for (int f = 0; f < files_per_dir; ++f) {
        const int index = d * files_per_dir + f;
        const std::string path = src_ + "/d-" + std::to_string(d) + "/file-" + std::to_string(index);
        ASSERT_EQ(ErrorText(testsupport::BuildTree(src_, "d-" + std::to_string(d) + "/")), "");
        ASSERT_EQ(ErrorText(WriteFileAt(path, FileData(index, size))), "");
        sources_.push_back(path);
      }
    }
  }

  // The copy over NFS with -v, retries of a second, and the gate.
  GatedResult Copy(std::vector<std::string> options, std::function<bool(const GateCall&)> at_entry) {
    GateOptions o;
    o.args = {"--debug-log=" + local_.Sub("debug.log"), "-r", "-v", "--xoq-experimental-rpc-retry-timeout=1"};
    o.args.insert(o.args.end(), options.begin(), options.end());
    o.args.insert(o.args.end(), {src_, dst_});
    o.mount_table = mounts_;
    o.net_namespace = server_.net_namespace();
    o.at_entry = std::move(at_entry);
    o.timeout_ms = 300000;
    return RunGated(bin_, o);
  }

  // Every file reported copied is the same as its source; returns them.
  std::map<std::string, std::string> ExpectReportedFilesWhole(const std::string& out) {
    std::map<std::string, std::string> reported = ReportedFiles(out);
    for (const auto& [src, dst] : reported) {
      EXPECT_EQ(ReadWholeFile(dst), ReadWholeFile(src)) << dst << " was reported copied";
    }
    return reported;
  }

  std::string DebugLog() { return ReadWholeFile(local_.Sub("debug.log")); }

  OwnNfsServer server_;
  TempDir local_{TempDirOptions{.prefix = "xoq-clone-fault", .mode = 0755}};
  std::string bin_, mounts_, src_, dst_;
  std::vector<std::string> sources_;
};

TEST_F(XoqcloneNfsFault, ServerStoppedInTheMiddleOfACopy) {
  // Two chunks a file; ten files at a time, so that when the 50th source
  // file is opened at least 40 have been finished and reported.
  MakeTree(10, 10, 200000);
  std::string stop_error = "not stopped";
  int opened = 0;
  GatedResult r = Copy({"--xoq-experimental-n-concurrent-files=10"}, [&](const GateCall& call) {
    if (BaseName(OpenedPath(call)).rfind("file-", 0) != 0 || ++opened < 50) return false;
    stop_error = ErrorText(server_.Stop());
    return true;
  });
  ASSERT_TRUE(r.fired) << r.run;
  ASSERT_EQ(stop_error, "");
  EXPECT_EQ(r.run.status, 1) << r.run;
  // Each failed file is a line of its own naming it, with the cause the RPC
  // layer gave after its retries; beside them only the NFS client's own
  // line for each connection the server dropped.
  std::set<std::string> failed;
  for (const std::string& line : Lines(r.run.err)) {
    if (line.rfind("Error listening: ", 0) == 0) continue;
    EXPECT_THAT(line, ::testing::MatchesRegex("xoqclone: .*RPC request fail - number of retries exceeded the limit.*"))
        << r.run.err;
    auto name = line.find("file-");
    if (name != std::string::npos) failed.insert(line.substr(name, line.find_first_of(":/ ", name) - name));
  }
  std::map<std::string, std::string> reported = ExpectReportedFilesWhole(r.run.out);
  EXPECT_GE(reported.size(), 40u) << r.run.out;
  // Every file is either reported copied or reported failed, not both.
  EXPECT_EQ(reported.size() + failed.size(), 100u) << r.run;
  for (const auto& entry : reported) EXPECT_EQ(failed.count(BaseName(entry.first)), 0u) << entry.first;
}

TEST_F(XoqcloneNfsFault, ServerRestartedBetweenWritesAndClose) {
  // One file at a time: when the source of file-7 is closed, every write of
  // its copy has been answered and its COMMIT is next. The server restarts
  // right then; the files after it are copied by the restarted server.
  MakeTree(1, 12, 300000);
  const std::string victim = sources_[7];
  std::string restart_error = "not restarted";
  GatedResult r = Copy({"--xoq-experimental-n-concurrent-files=1"}, [&](const GateCall& call) {
    if (call.nr != SYS_close || FdPath(call.tid, call.args[0]) != victim) return false;
    restart_error = ErrorText(server_.Restart());
    return true;
  });
  ASSERT_TRUE(r.fired) << r.run;
  ASSERT_EQ(restart_error, "");
  EXPECT_EQ(r.run.status, 1) << r.run;
  // The copy is named as the NFS client names it, by its path in the export.
  std::vector<std::string> errors;
  for (const std::string& line : Lines(r.run.err)) {
    if (line.rfind("Error listening: ", 0) != 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"xoqclone: error closing file /copy/d-0/" + BaseName(victim) + ": I/O error"})
      << r.run;
  EXPECT_THAT(DebugLog(), HasSubstr("write verifier of the server changed while writing"));
  std::map<std::string, std::string> reported = ExpectReportedFilesWhole(r.run.out);
  std::set<std::string> expected(sources_.begin(), sources_.end());
  expected.erase(victim);
  std::set<std::string> got;
  for (const auto& entry : reported) got.insert(entry.first);
  EXPECT_EQ(got, expected) << r.run.out;
}

}  // namespace
}  // namespace xoq::e2e
