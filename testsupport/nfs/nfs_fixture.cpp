/*
 * Turns environment variables into the settings of a real NFS server and gives tests the means to
 * reach it. A test usually takes its settings first, then makes a folder of its own through the
 * local view of the export, and addresses the same folder over NFS by its path relative to the
 * export. Mount records feed both the callers and ConnectNfsVia, which assembles a client by hand.
 * The remaining helpers read local folders and command output for comparison.
 */
#include "testsupport/nfs/nfs_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pkgs/xoqcore/nfs/credential.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"

namespace xoq::testsupport {
namespace {

// Folds getenv's null into "", as a std::string must not be built from a null pointer. Unset and
// empty variables therefore look the same to NfsEnvFrom.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::optional<NfsEnv> GetNfsEnv() { return NfsEnvFrom(Env); }

std::optional<NfsEnv> NfsEnvFrom(const std::function<std::string(const char* name)>& lookup) {
  NfsEnv env;
  env.server = lookup("XOQ_NFS_SERVER");
  env.export_dir = lookup("XOQ_NFS_EXPORT");
  // Only the server and the main export are required; the other settings may stay empty, and tests
  // check those they need.
  if (env.server.empty() || env.export_dir.empty()) return std::nullopt;
  env.small_export = lookup("XOQ_NFS_EXPORT_SMALL");
  env.ro_export = lookup("XOQ_NFS_EXPORT_RO");
  // An empty or non-numeric value parses as 0.
  env.small_rwmax = static_cast<uint32_t>(std::strtoul(lookup("XOQ_NFS_SMALL_RWMAX").c_str(), nullptr, 10));
  env.proxy_server = lookup("XOQ_NFS_PROXY_SERVER");
  env.proxy_log = lookup("XOQ_NFS_PROXY_LOG");
  return env;
}

// For server "h" and path "/e" the line is "h:/e /e nfs rw,vers=3,addr=h 0 0".
std::string NfsMountTableLine(const std::string& server, const std::string& export_path, bool read_only) {
  return server + ":" + export_path + " " + export_path + " nfs " + (read_only ? "ro" : "rw") +
         ",vers=3,addr=" + server + " 0 0\n";
}

MountInfoPtr MakeNfsMount(const std::string& server, const std::string& export_path,
                          AccessMode mode, const std::string& mount_point) {
  auto m = std::make_shared<MountInfo>();
  m->NfsServerAddr = server;
  m->NfsServerExport = export_path;
  m->MountPointPath = mount_point.empty() ? export_path : mount_point;
  m->NfsVersion = kNFSv3;
  m->Mode = mode;
  return m;
}

// Only the MOUNT port comes from the port mapping; NFS calls use nfs_port as given. The root file
// handle obtained from MOUNT is then handed to the NFS client.
Result<std::shared_ptr<nfs::NfsServer>> ConnectNfsVia(const std::string& server,
                                                       uint16_t nfs_port,
                                                       const std::string& export_path,
                                                       bool readdirplus, int connections,
                                                       int max_rpcs) {
  auto mount = MakeNfsMount(server, export_path);
  auto ports = nfs::GetPortMapping(*mount, 1, 2);
  if (!ports.ok()) return ports.err;
  auto mount_rpc = nfs::NewRPC(nfs::NewConnectionPool(server, 1, ports.value[nfs::kMountProgram]),
                               4, 1);
  auto fh = nfs::Mount(*mount_rpc, export_path);
  // Stopped before the result is checked, so the MOUNT connection ends on failure too.
  mount_rpc->Stop();
  if (!fh.ok()) return fh.err;
  auto cred = nfs::CurrentAuthUnix();
  if (!cred.ok()) return cred.err;
  auto rpc = nfs::NewRPC(nfs::NewConnectionPool(server, connections, nfs_port), max_rpcs, 1);
  auto fs = std::make_shared<nfs::NfsServer>(rpc, export_path, kReadWrite, cred.value, fh.value);
  if (Error err = fs->FetchFsInfo()) return err;
  fs->set_readdirplus(readdirplus);
  return fs;
}

TempDir MakeExportTempDir(const std::string& export_dir, const std::string& prefix) {
  // One level down, so that tests running beside others do not change the
  // link count and times of the export root that those others may list.
  std::string area = export_dir + "/" + kTestArea;
  // The umask narrows the mode given to mkdir, so chmod sets the full 0777. Only the caller that
  // created the folder does this; for later ones mkdir fails because it exists.
  if (mkdir(area.c_str(), 0777) == 0) chmod(area.c_str(), 0777);
  return TempDir({.parent = area, .prefix = prefix, .mode = 0777});
}

std::string ExportSubdir(const TempDir& dir) { return std::string(kTestArea) + "/" + dir.name(); }

// A folder that cannot be opened gives an empty list, the same as an empty folder.
std::vector<std::string> LocalNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir promises no order, so sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> RunCommand(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // pclose waits for the command and returns its status. Anything but 0 discards the output
  // already collected.
  int rc = pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

}  // namespace xoq::testsupport
