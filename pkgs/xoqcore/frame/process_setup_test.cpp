#include "pkgs/xoqcore/frame/process_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pkgs/xoqcore/frame/backend_mode.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/frame/max_threads.h"
#include "testsupport/fixtures/output_capture.h"

namespace xoq {
namespace {

TEST(ProcessSetupTest, DefaultsAndSizes) {
  testsupport::OutputCapture capture(testsupport::OutputCapture::kStderrOnly);
  ProcessSetup();
  ProcessSetup();  // idempotent
  EXPECT_EQ(capture.Err(), "");
  EXPECT_EQ(ProcessMaxThreads(), 10000);
  EXPECT_EQ(SyscallTokenPoolSize(), 9000);
  EXPECT_EQ(OpenFileSemaphoreSize(), 3996);
  BackendMode m;
  EXPECT_TRUE(LookupBackendMode("kivo-nfsv3", &m));
  EXPECT_EQ(kErrFileSystem->Message(), "FileSystem error");
}

TEST(ProcessSetupTest, UmaskIsReadOnceAndKept) {
  const mode_t now = umask(0);
  umask(now);
  EXPECT_EQ(ProcessUmask(), static_cast<uint32_t>(now));
  umask(077);
  EXPECT_EQ(ProcessUmask(), static_cast<uint32_t>(now));  // read once, at start
  umask(now);
}

// Run in a child: ProcessSetup is once per process.
TEST(ProcessSetupTest, DifferentCapIsKeptAndReported) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    // A fresh process image would start at 10000; emulate an embedder that
    // set another cap before setup. (This child never ran ProcessSetup: the
    // parent's once-flag was copied set, so test the pieces it uses.)
    SetMaxThreads(500);
    int got = CalibrateMaxThreads();
    _exit(got == 500 && GetMaxThreads() == 500 ? 0 : 1);
  }
  close(p[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(err, "warning: maxThreads found to be not 10000 but 500\n");
}

}  // namespace
}  // namespace xoq
