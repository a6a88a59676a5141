// A test NFS server of the test's own, which the test may stop and restart
// (test code only): scripts/nfs-test-server.sh run once more, nested, in a
// network namespace of its own, so that taking it down disturbs none of the
// tests running beside against the shared server.
//
//   OwnNfsServer server;
//   if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
//   RunOptions o;  // the program, in the server's network namespace
//   o.net_namespace = server.net_namespace();
//   o.mount_table = ...;  // a line from NfsMountTableLine(server.env(), ...)
//   ...
//   ASSERT_EQ(ErrorText(server.Stop()), "");     // connections now refused
//   ASSERT_EQ(ErrorText(server.Restart()), "");  // a new write verifier
//
// The server is ganesha behind the NFSLOG-answering proxy, as the script
// sets them up; its exports are local folders (the test reads what the
// program wrote there directly). Needs root, the script's packages and the
// built proxy; Start says why not when any is missing.
#ifndef TESTSUPPORT_NFS_OWN_NFS_SERVER_H_
#define TESTSUPPORT_NFS_OWN_NFS_SERVER_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "testsupport/fixtures/temp_dir.h"
#include "testsupport/nfs/nfs_fixture.h"

namespace xoq::testsupport {

class OwnNfsServer {
 public:
  OwnNfsServer() = default;
  OwnNfsServer(const OwnNfsServer&) = delete;
  OwnNfsServer& operator=(const OwnNfsServer&) = delete;
  // Ends the server (and its namespace) and waits for it.
  ~OwnNfsServer();

  // Starts the server and waits until it serves: "" then, else why not.
  std::string Start();

  // Its settings, as the script gives them to its command (the proxy's
  // address included).
  const NfsEnv& env() const { return env_; }
  // The network namespace in which it is reachable.
  const std::string& net_namespace() const { return net_namespace_; }

  // Stops ganesha and the proxy and waits until they are gone.
  Error Stop();
  // Starts them again after Stop and waits until they serve.
  Error StartAgain();
  // Stop, then start again.
  Error Restart();

 private:
  Error Signal(int sig, const std::string& want);

  std::optional<TempDir> dir_;
  pid_t pid_ = -1;     // the script
  int control_fd_ = -1;  // its command's standard input; closing it ends it
  std::string state_path_, net_namespace_;
  NfsEnv env_;
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_NFS_OWN_NFS_SERVER_H_
