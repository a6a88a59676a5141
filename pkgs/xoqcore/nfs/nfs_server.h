// The user-space NFS file system of one NFS version 3 mount record, and
// its constructor.
#ifndef XOQCORE_NFS_NFS_SERVER_H_
#define XOQCORE_NFS_NFS_SERVER_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/fs_type.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/mounts/mount_info.h"
#include "pkgs/xoqcore/nfs/nfs_file.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_client.h"

namespace xoq::nfs {

// The server-side identity of a listed entry, before it becomes an NfsFile.
struct FileInfo {
  std::string name;
  Nfs_Fh3 fh;
  StoredAttrs fa;
};

// One directory reply: its entries ("." and ".." left out) and whether the
// directory ends there. cookie and verifier advance as the reply is read.
struct DirReply {
  std::vector<FileInfo> entries;
  bool eof = false;
};

struct FilesystemInfo {
  uint32_t RtMax = 0;
  uint32_t RtPref = 0;
  uint32_t WtMax = 0;
  uint32_t WtPref = 0;
  uint32_t DtPref = 0;
  uint64_t MaxFileSize = 0;
  bool IsHardLinksSupported = false;
  bool IsSymlinksSupported = false;
};

class NfsServer final : public FileSystem {
 public:
  NfsServer(std::shared_ptr<RPCService> rpc, std::string export_name, AccessMode mode,
            OpaqueAuth credentials, Nfs_Fh3 root_fh);
  ~NfsServer() override;

  DirCompressorPtr GetDirInflator() override;
  // Each call returns an entry object of its own, so callers on several
  // tasks never share (or rewrite) one root.
  Result<FilePtr> GetFile(const std::string& path) override;
  FileSystemLimits GetFileSystemLimits() override;
  FsType GetType() override { return kNFS; }
  void SetConfigKey(FileSystemConfigKey key, bool value) override;

  // Reports the suite's version, the program and the NFS version (NFSLOG).
  Error NfsLog(const std::string& version, uint16_t tool_id, const std::string& nfs_version);

  // --- used by the entries, open files and iterators ---
  // One NFS call with this file system's credential; a call failure comes
  // back as RpcCallError. A result of NFS3ERR_JUKEBOX (the server cannot
  // do it now and asks for it again later, RFC 1813) is asked again, under
  // a new transaction id, after waits growing from 50 ms to 2 s, until the
  // jukebox time is spent; the last result is then the caller's.
  Error Call(uint32_t proc, const Serializable& args, Deserializable* res);
  // How long Call keeps asking again after NFS3ERR_JUKEBOX (default 120 s;
  // NewNfsServer makes it four times the RPC retry time-out).
  void set_jukebox_time(std::chrono::milliseconds t) { jukebox_time_ = t; }
  bool cache_attrs() const { return cache_attrs_.load(std::memory_order_relaxed); }
  bool read_only() const { return mode_ == kReadOnly; }
  const FilesystemInfo& fs_info() const { return fs_info_; }
  const std::string& export_name() const { return export_name_; }
  // A new root entry with the given path.
  NfsFilePtr NewRoot(std::string path);
  // Reads one directory reply with READDIRPLUS or READDIR as chosen.
  Result<DirReply> ReadDir(NfsFile& dir, uint64_t* cookie, uint64_t* verf);
  void set_readdirplus(bool on) { readdirplus_ = on; }

  // Set-up steps (exposed for tests).
  Error FetchFsInfo();

 private:
  // Call bodies of procedures 0 to 21, credential included, made once so a
  // call copies nothing.
  static constexpr uint32_t kCallBodies = 22;
  std::array<CallBody, kCallBodies> call_bodies_;
  std::shared_ptr<RPCService> rpc_;
  std::string export_name_;
  FilesystemInfo fs_info_;
  OpaqueAuth credentials_;
  AccessMode mode_;
  bool readdirplus_ = true;
  std::chrono::milliseconds jukebox_time_{120000};
  std::atomic<bool> cache_attrs_{true};
  Nfs_Fh3 root_fh_;
  std::atomic<StoredAttrs> root_attrs_;
};

// Builds the file system of an NFS version 3 mount: ports from the
// portmapper, MOUNT, FSINFO, then NFSLOG. Results: the file system and no
// error; the file system and kErrKQKRPC when only NFSLOG failed; no file
// system and an error otherwise.
Result<FileSystemPtr> NewNFSServer(const MountInfoPtr& mount, int64_t connections, int64_t max_rpcs,
                                   uint16_t tool_id, int64_t retry_timeout_seconds,
                                   bool readdirplus);

// Set-up steps, exposed for tests: the TCP ports of NFS and MOUNT version 3
// from the portmapper (a port of 0, "not registered", fails at once), and
// MNT of an export.
Result<uint32_t> PortMappingRpc(RPCService& rpc, uint32_t prog, uint32_t vers);
Result<std::map<uint32_t, uint32_t>> GetPortMapping(const MountInfo& mount, int64_t retry_timeout,
                                                    int64_t connections,
                                                    uint32_t portmap_port = 111);
Result<Nfs_Fh3> Mount(RPCService& rpc, const std::string& export_path);

// The suite's version text reported by NFSLOG.
inline constexpr char kNfsLogVersion[] = "2.1.1";

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_SERVER_H_
