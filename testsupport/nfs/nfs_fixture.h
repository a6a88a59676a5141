// What tests against the real NFS server (scripts/nfs-test-server.sh) need:
// its addresses and exports from the environment, mount records for them,
// and folders of their own inside an export (tests run in parallel).
#ifndef TESTSUPPORT_NFS_NFS_FIXTURE_H_
#define TESTSUPPORT_NFS_NFS_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/fs_type.h"
#include "pkgs/xoqcore/mounts/mount_info.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::testsupport {

struct NfsEnv {
  std::string server;        // XOQ_NFS_SERVER
  std::string export_dir;    // XOQ_NFS_EXPORT: folder path = export path
  std::string small_export;  // XOQ_NFS_EXPORT_SMALL (may be empty)
  std::string ro_export;     // XOQ_NFS_EXPORT_RO (may be empty)
  uint32_t small_rwmax = 0;  // XOQ_NFS_SMALL_RWMAX
  std::string proxy_server;  // XOQ_NFS_PROXY_SERVER (may be empty)
  std::string proxy_log;     // XOQ_NFS_PROXY_LOG
};

// The server's settings, or nothing when the tests run without it.
std::optional<NfsEnv> GetNfsEnv();
// The same from the variables lookup gives ("" for one not set).
std::optional<NfsEnv> NfsEnvFrom(const std::function<std::string(const char* name)>& lookup);

// A mount-table line that makes export_path (its folder and its export
// path) an NFS version 3 mount from server.
std::string NfsMountTableLine(const std::string& server, const std::string& export_path,
                              bool read_only = false);

// A version-3 mount record of export on server.
MountInfoPtr MakeNfsMount(const std::string& server, const std::string& export_path,
                          AccessMode mode = kReadWrite, const std::string& mount_point = "");

// A file system of export_path on server whose NFS calls go to nfs_port
// (an RpcProxy in front of the server, say), MOUNT to the server's own.
Result<std::shared_ptr<nfs::NfsServer>> ConnectNfsVia(const std::string& server,
                                                       uint16_t nfs_port,
                                                       const std::string& export_path,
                                                       bool readdirplus = true,
                                                       int connections = 4, int max_rpcs = 64);

// The folder of an export under which MakeExportTempDir makes its folders.
inline constexpr char kTestArea[] = "xoq-nfs-tests";

// A folder of the test's own (mode 0777) inside the local folder export_dir,
// in its kTestArea folder, removed with everything in it when it goes.
TempDir MakeExportTempDir(const std::string& export_dir, const std::string& prefix);

// The path of a MakeExportTempDir folder relative to its export
// (kTestArea "/" name), as the NFS client names it below the export root.
std::string ExportSubdir(const TempDir& dir);

// Every name in a local folder ("." and ".." left out), sorted.
std::vector<std::string> LocalNames(const std::string& dir);

// Runs a shell command; its standard output, or nothing when it fails.
std::optional<std::string> RunCommand(const std::string& command);

}  // namespace xoq::testsupport

// Skips the test when the real NFS server is not there; else binds env.
#define XOQ_REQUIRE_NFS(env)                                               \
  auto env##_optional = ::xoq::testsupport::GetNfsEnv();                   \
  if (!env##_optional) GTEST_SKIP() << "XOQ_NFS_SERVER not set";           \
  const ::xoq::testsupport::NfsEnv& env = *env##_optional

#endif  // TESTSUPPORT_NFS_NFS_FIXTURE_H_
