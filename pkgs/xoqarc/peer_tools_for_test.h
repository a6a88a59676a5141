// Test-only: running the peer tools (gzip, pigz, GNU tar, bsdtar) found on
// PATH, on files of a test's own folder. Included by tests only.
#ifndef XOQARC_PEER_TOOLS_FOR_TEST_H_
#define XOQARC_PEER_TOOLS_FOR_TEST_H_

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"

namespace xoq::xoqarc::testing {

// Runs tool with args; its standard output goes to stdout_path when one is
// given (and is then not in the result), env is set over the base
// environment.
inline testsupport::RunResult RunTool(const std::string& tool, std::vector<std::string> args,
                                      const std::string& stdout_path = "", std::vector<std::string> env = {}) {
  testsupport::RunOptions o;
  o.args = std::move(args);
  o.extra_env = std::move(env);
  int fd = -1;
  if (!stdout_path.empty()) {
    fd = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    o.stdout_fd = fd;
  }
  testsupport::RunResult r = testsupport::RunProgram(tool, o);
  if (fd >= 0) ::close(fd);
  return r;
}

// Whether tool runs at all (a test that needs it skips otherwise).
inline bool HaveTool(const std::string& tool) { return RunTool(tool, {"--version"}).status == 0; }

}  // namespace xoq::xoqarc::testing

#endif  // XOQARC_PEER_TOOLS_FOR_TEST_H_
