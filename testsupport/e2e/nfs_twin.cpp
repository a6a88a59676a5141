/*
 * Runs a program over the local file system or over NFS on the same folder, and tells from the
 * program's debug log which of the two served it. Open must come first: it decides whether NFS is
 * possible and makes the folders and the mount table file that later runs use. The Run overloads
 * all end in the RunOver that takes RunOptions, which starts a fresh log; DebugLog and ServedBy
 * read that latest log alone.
 */
#include "testsupport/e2e/nfs_twin.h"

#include <unistd.h>

#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

// ServedBy searches the log for these texts, so they must match what the programs write. Neither
// contains the other, so one line cannot count for both.
constexpr char kNfsMade[] = "Created file system of type NFS";
constexpr char kLocalMade[] = "Created file system of type local FS";

}  // namespace

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kNfs ? "Nfs" : "Os";
}

std::string NfsTwin::Open(Backend backend) {
  backend_ = backend;
  env_ = GetNfsEnv();
  // Worked out for the OS case too, since RunOver may be asked for an NFS run from there.
  nfs_ready_ = env_ && !env_->proxy_server.empty() && ::geteuid() == 0;
  if (backend == Backend::kNfs && !nfs_ready_) {
    if (!env_) return "no test NFS server (run under scripts/nfs-test-server.sh)";
    if (env_->proxy_server.empty()) return "no NFSLOG proxy in front of the test NFS server";
    return "needs root for a private mount namespace";
  }
  scratch_.emplace(TempDirOptions{.prefix = "xoq-twin", .mode = 0755});
  if (env_) {
    dir_.emplace(MakeExportTempDir(env_->export_dir, "twin"));
  } else {
    dir_.emplace(TempDirOptions{.prefix = "xoq-twin-tree", .mode = 0777});
  }
  mount_table_ = scratch_->Sub("mounts");
  if (Error e = SetMountTable(nfs_ready_ ? NfsMountLine(env_->export_dir) : "")) return ErrorText(e);
  return "";
}

std::string NfsTwin::NfsMountLine(const std::string& export_path, bool read_only) const {
  return NfsMountTableLine(env_ ? env_->proxy_server : "", export_path, read_only);
}

Error NfsTwin::SetMountTable(const std::string& text) const { return WriteFileAt(mount_table_, text, 0644); }

RunResult NfsTwin::Run(const std::string& program, RunOptions options) {
  return RunOver(backend_, program, std::move(options));
}

RunResult NfsTwin::Run(const std::string& program, std::vector<std::string> args) {
  return RunOver(backend_, program, std::move(args));
}

RunResult NfsTwin::RunOver(Backend backend, const std::string& program, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  return RunOver(backend, program, std::move(o));
}

RunResult NfsTwin::RunOver(Backend backend, const std::string& program, RunOptions options) {
  RunResult fail;
  if (!scratch_) {
    fail.err = "NfsTwin: not opened";
    return fail;
  }
  if (backend == Backend::kNfs && !nfs_ready_) {
    fail.err = "NfsTwin: no NFS runs without the server, the proxy and root";
    return fail;
  }
  // A log of each run's own, writable by whichever user runs it.
  last_log_ = scratch_->Sub("debug-" + std::to_string(++runs_) + ".log");
  // Made here because an unprivileged program could not create the file itself in the scratch
  // folder, whose mode is 0755.
  if (Error e = WriteFileAt(last_log_, "", 0666)) {
    fail.err = ErrorText(e);
    return fail;
  }
  options.args.insert(options.args.begin(), "--debug-log=" + last_log_);
  // An empty mount_table makes EnterTestNamespaces skip the private mount namespace, so an OS run
  // needs no root for it.
  if (backend == Backend::kNfs) options.mount_table = mount_table_;
  return RunProgram(program, options);
}

std::string NfsTwin::DebugLog() const { return last_log_.empty() ? "" : ReadWholeFile(last_log_); }

::testing::AssertionResult NfsTwin::ServedBy(Backend backend) const {
  const std::string log = DebugLog();
  const bool nfs = log.find(kNfsMade) != std::string::npos, local = log.find(kLocalMade) != std::string::npos;
  // A log with both lines fails for either backend, as when a program makes the NFS one and then
  // falls back; so does a log with neither.
  if (backend == Backend::kNfs ? (nfs && !local) : (local && !nfs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the debug log does not show the " << (backend == Backend::kNfs ? "NFS" : "OS")
                                       << " backend alone:\n"
                                       << log;
}

}  // namespace xoq::testsupport
