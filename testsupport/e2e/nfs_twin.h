// One end-to-end case run over the OS backend and over the suite's NFS
// client (test code only), as a test parameter:
//
//   class EraseTwin : public ::testing::TestWithParam<Backend> {
//    protected:
//     void SetUp() override { XOQ_OPEN_NFS_TWIN(twin_, GetParam()); }
//     NfsTwin twin_;
//   };
//   TEST_P(EraseTwin, RemovesTheTree) {
//     ASSERT_EQ(ErrorText(BuildTree(twin_.dir() + "/t", "a/b=1")), "");
//     RunResult r = twin_.Run(ProgramPath("xoqerase"), {twin_.dir() + "/t"});
//     EXPECT_EQ(r.status, 0) << r;
//     EXPECT_TRUE(twin_.ServedByItsBackend());
//   }
//   INSTANTIATE_TEST_SUITE_P(Backends, EraseTwin, BothBackends(), BackendName);
//
// The case's folder lives in the test NFS server's read-write export
// (XOQ_NFS_EXPORT, scripts/nfs-test-server.sh), which is a local folder as
// well. Over the OS backend the program sees the real mount table. Over NFS
// it runs in a private mount namespace whose mount table has one line making
// the export an NFS version 3 mount, mounted from the NFSLOG-answering proxy
// (XOQ_NFS_PROXY_SERVER): path resolution stays local and the NFS client
// serves the same tree, so the two runs can be compared and a snapshot of
// the folder shows what either did. Every run writes a debug log of its own,
// which tells the backend that served the path (a silent fall-back to the OS
// backend would give the same results).
//
// Build the tree one level below dir() (dir()/t, say): the folder that holds
// dir() is shared with the NFS tests running beside, so its link count and
// times change under a listing of dir() with "..".
//
// Without the NFS server the OS case still runs, in a local temporary
// folder; the NFS case skips, as it does without the proxy or without root
// (a mount namespace needs it).
#ifndef TESTSUPPORT_E2E_NFS_TWIN_H_
#define TESTSUPPORT_E2E_NFS_TWIN_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "testsupport/e2e/run_program.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/nfs/nfs_fixture.h"

namespace xoq::testsupport {

enum class Backend { kOs, kNfs };

// "Os" and "Nfs", for the names of parameterised tests.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
inline auto BothBackends() { return ::testing::Values(Backend::kOs, Backend::kNfs); }

class NfsTwin {
 public:
  // Prepares the case over backend: "" when ready, else why it must skip.
  std::string Open(Backend backend);

  Backend backend() const { return backend_; }
  // Whether runs over NFS are possible (the server, the proxy, root).
  bool nfs_ready() const { return nfs_ready_; }
  // The case's own empty folder (removed at the end): in the export when
  // the server is there, else a local temporary folder. Mode 0777.
  const std::string& dir() const { return dir_->path(); }
  // A scratch folder outside the tree (mode 0755).
  const TempDir& scratch() const { return *scratch_; }
  // The server's settings; null without the server.
  const NfsEnv* env() const { return env_ ? &*env_ : nullptr; }

  // Runs program over the case's backend, or over the one given (an NFS
  // run needs nfs_ready()). "--debug-log=FILE" goes before the arguments.
  RunResult Run(const std::string& program, RunOptions options);
  RunResult Run(const std::string& program, std::vector<std::string> args);
  RunResult RunOver(Backend backend, const std::string& program, RunOptions options);
  RunResult RunOver(Backend backend, const std::string& program, std::vector<std::string> args);

  // The debug log of the last run.
  std::string DebugLog() const;
  // Success when the last run's debug log shows that backend made the file
  // system, and not the other.
  ::testing::AssertionResult ServedBy(Backend backend) const;
  ::testing::AssertionResult ServedByItsBackend() const { return ServedBy(backend_); }

  // The mount table NFS runs see; rewriting it in place (SetMountTable)
  // reaches a program that is running, as an unmount would.
  const std::string& mount_table() const { return mount_table_; }
  Error SetMountTable(const std::string& text) const;
  // The line that makes export_path (its folder and its export path) an NFS
  // version 3 mount from the proxy.
  std::string NfsMountLine(const std::string& export_path, bool read_only = false) const;

 private:
  Backend backend_ = Backend::kOs;
  bool nfs_ready_ = false;
  std::optional<NfsEnv> env_;
  std::optional<TempDir> scratch_, dir_;
  std::string mount_table_, last_log_;
  int runs_ = 0;
};

}  // namespace xoq::testsupport

// In SetUp: opens twin over backend or skips the test with the reason.
#define XOQ_OPEN_NFS_TWIN(twin, backend)                    \
  do {                                                      \
    const std::string xoq_twin_why = (twin).Open(backend);  \
    if (!xoq_twin_why.empty()) GTEST_SKIP() << xoq_twin_why; \
  } while (0)

#endif  // TESTSUPPORT_E2E_NFS_TWIN_H_
