/*
 * Turns a mount record into a working NFS version 3 file system and resolves paths on it. Set-up
 * runs in a fixed order because each step feeds the next: the portmapper gives the ports, MNT
 * gives the root handle, and FSINFO gives the transfer limits and root attributes. The resulting
 * NfsServer holds the RPC service and stops it when destroyed. GetFile then walks from the root
 * handle one name at a time, while Call sends requests with the stored credential and waits out a
 * busy server.
 */
#include "pkgs/xoqcore/nfs/nfs_server.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/credential.h"
#include "pkgs/xoqcore/nfs/nfs_attrs.h"
#include "pkgs/xoqcore/nfs/nfs_compressor.h"
#include "pkgs/xoqcore/nfs/nfs_status.h"
#include "pkgs/xoqcore/nfs/wire/records_mount.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/wire/records_nfslog.h"
#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_timing.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"

namespace xoq::nfs {

// A port of 0 comes back as an ordinary value. Only a failed call becomes an error here, and
// GetPortMapping judges the number.
Result<uint32_t> PortMappingRpc(RPCService& rpc, uint32_t prog, uint32_t vers) {
  CallBody call;
  call.Prog = kPortmapProgram;
  call.Vers = kPortmapVersion;
  call.Proc = PMAPPROC_GETPORT;
  Mapping args;
  args.Prog = prog;
  args.Vers = vers;
  args.Prot = IPPROTO_TCP_NUMBER;
  args.Port = 0;
  GETPORTres res;
  if (Error err = rpc.RPCSend(call, args, &res)) return err;
  return res.Val;
}

Result<std::map<uint32_t, uint32_t>> GetPortMapping(const MountInfo& mount,
                                                    int64_t retry_timeout, int64_t connections,
                                                    uint32_t portmap_port) {
  // The two queries below run one after the other, so more than two connections would be idle: 8
  // becomes 2, while 1 stays 1.
  int n = static_cast<int>(std::min<int64_t>(connections, 2));
  auto rpc = NewRPC(NewConnectionPool(mount.NfsServerAddr, n, portmap_port), 2, retry_timeout);
  std::map<uint32_t, uint32_t> ports;
  Error err;
  for (uint32_t prog : {kNfsProgram, kMountProgram}) {
    auto port = PortMappingRpc(*rpc, prog, 3);
    if (!port.ok()) {
      debuglog::Logf("RPC request fail reason: {}", port.err);
      err = kErrRPCRequestFail;
      // Leaves by break, not return, so that the Stop below also runs after a failure.
      break;
    }
    if (port.value == 0 || port.value > 65535) {
      // The server does not offer the program: no connection to "port 0"
      // could ever succeed, so fail now instead of retrying one.
      debuglog::Logf("RPC request fail reason: portmapper has no TCP port for program {} version 3",
                     prog);
      err = Errorf("{} - portmapper has no TCP port for program {} version 3",
                   Wrap(kErrRPCRequestFail), prog);
      break;
    }
    ports[prog] = port.value;
  }
  rpc->Stop();
  // A failure on the second program discards the port already found for the first. A returned map
  // therefore holds both programs, and NewNFSServer can index it without checking.
  if (err) return err;
  return ports;
}

Result<Nfs_Fh3> Mount(RPCService& rpc, const std::string& export_path) {
  CallBody call;
  call.Prog = kMountProgram;
  call.Vers = kMountVersion;
  call.Proc = MOUNTPROC3_MNT;
  MountPath args;
  args.Path = export_path;
  Mountres3 res;
  // Failures come in two kinds: a call that did not complete, and a completed call whose status
  // refuses the export. Only the second goes through GenerateError.
  if (Error err = rpc.RPCSend(call, args, &res)) return RpcCallError(err);
  if (res.Status != 0) return GenerateError(res.Status);
  return std::move(res.Fh);
}

NfsServer::NfsServer(std::shared_ptr<RPCService> rpc, std::string export_name, AccessMode mode,
                     OpaqueAuth credentials, Nfs_Fh3 root_fh)
    : rpc_(std::move(rpc)),
      export_name_(std::move(export_name)),
      credentials_(std::move(credentials)),
      mode_(mode),
      root_fh_(std::move(root_fh)) {
  // Each body sits at the index of its own procedure number, which Call relies on. The credential
  // is copied in here, so a later change to credentials_ alone would not reach these bodies.
  for (uint32_t proc = 0; proc < kCallBodies; ++proc) {
    CallBody& call = call_bodies_[proc];
    call.Prog = kNfsProgram;
    call.Vers = kNfsVersion;
    call.Proc = proc;
    call.Cred = credentials_;
  }
}

NfsServer::~NfsServer() {
  if (rpc_) rpc_->Stop();
}

namespace {

// Notes the status word with which every NFS version 3 result begins, then
// lets the result decode itself (READ data still straight into its buffer).
class StatusPeek final : public Deserializable {
 public:
  explicit StatusPeek(Deserializable* inner) : inner_(inner) {}
  Error Unmarshal(XdrDecoder& dec) override {
    // Reads from a copy of the decoder, so the inner result still starts at the status word.
    XdrDecoder peek = dec;
    status_ = peek.Uint32();
    // A reply too short to hold a status must not look like a jukebox answer; the inner decode
    // then meets the same short data.
    if (!peek.ok()) status_ = NFS3_OK;
    return inner_->Unmarshal(dec);
  }
  uint32_t status() const { return status_; }

 private:
  Deserializable* inner_;
  uint32_t status_ = NFS3_OK;
};

constexpr std::chrono::milliseconds kFirstJukeboxWait{50};
constexpr std::chrono::milliseconds kLongestJukeboxWait{2000};

}  // namespace

Error NfsServer::Call(uint32_t proc, const Serializable& args, Deserializable* res) {
  CallBody other;
  const CallBody* call = &other;
  if (proc < kCallBodies) {
    call = &call_bodies_[proc];
  } else {
    // Starts from a prepared body to inherit program, version and credential, then replaces the
    // procedure number.
    other = call_bodies_[0];
    other.Proc = proc;
  }
  // NULL and the procedures beyond NFS's own have no status word.
  if (proc == 0 || proc >= kCallBodies) {
    if (Error err = rpc_->RPCSend(*call, args, res)) return RpcCallError(err);
    return nullptr;
  }
  StatusPeek peek(res);
  const auto give_up = std::chrono::steady_clock::now() + jukebox_time_;
  std::chrono::milliseconds wait = kFirstJukeboxWait;
  for (int asked = 1;; ++asked) {
    if (Error err = rpc_->RPCSend(*call, args, &peek)) return RpcCallError(err);
    // Gives up before a sleep that would overrun the limit, not after it. The waits run 50, 100,
    // 200, 400, 800, 1600, then 2000 ms, as doubling 1600 hits the cap. A null error means only
    // that a reply was decoded, so callers must still check the status in res, which may be
    // NFS3ERR_JUKEBOX.
    if (peek.status() != NFS3ERR_JUKEBOX || std::chrono::steady_clock::now() + wait > give_up) return nullptr;
    if (asked == 1) debuglog::Logf("NFS procedure {}: the server asked for it again later (NFS3ERR_JUKEBOX)", proc);
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, kLongestJukeboxWait);
  }
}

NfsFilePtr NfsServer::NewRoot(std::string path) {
  // Entries hold a shared pointer to the server, so this object must itself be owned by a
  // shared_ptr, as NewNFSServer arranges.
  auto self = std::static_pointer_cast<NfsServer>(shared_from_this());
  return std::make_shared<NfsFile>(export_name_, root_fh_, self,
                                   root_attrs_.load(std::memory_order_acquire), std::move(path),
                                   nullptr);
}

Error NfsServer::FetchFsInfo() {
  FSINFOargs args;
  args.Fh = root_fh_;
  FSINFOres res;
  if (Error err = Call(NFSPROC3_FSINFO, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  // The server may omit the attributes, and with caching off they are not kept. The release store
  // pairs with the acquire load in NewRoot.
  if (res.Obj_Attributes.HasAttr && cache_attrs()) {
    root_attrs_.store(ConvertFattr3(res.Obj_Attributes.Attributes), std::memory_order_release);
  }
  fs_info_.RtMax = res.Rtmax;
  fs_info_.RtPref = res.Rtpref;
  fs_info_.WtMax = res.Wtmax;
  fs_info_.WtPref = res.Wtpref;
  fs_info_.DtPref = res.Dtpref;
  fs_info_.MaxFileSize = res.Maxfilesize;
  // Bit 0 stands for hard links and bit 1 for symbolic links, so a value of 1 means hard links
  // only and 3 means both.
  fs_info_.IsHardLinksSupported = (res.Properties & 1u) != 0;
  fs_info_.IsSymlinksSupported = (res.Properties & 2u) != 0;
  return nullptr;
}

Error NfsServer::NfsLog(const std::string& version, uint16_t tool_id,
                        const std::string& nfs_version) {
  CallBody call;
  call.Prog = kNfsProgram;
  call.Vers = kNfsVersion;
  call.Proc = NFSPROC3_NFSLOG;
  call.Cred = credentials_;
  NFS3PROCLOGargs args;
  args.Version = version;
  args.ToolId = tool_id;
  args.NfsVers = nfs_version;
  NFS3PROCLOGres res;
  // Sends directly, without Call's jukebox waits, and reduces any call failure to one error value.
  if (rpc_->RPCSend(call, args, &res)) return kErrRPCRequestFail;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  return nullptr;
}

DirCompressorPtr NfsServer::GetDirInflator() { return std::make_shared<NfsDirCompressor>(); }

Result<FilePtr> NfsServer::GetFile(const std::string& path) {
  if (path == "./" || path == ".") return FilePtr(NewRoot("."));
  if (path == "/" || path.empty()) return FilePtr(NewRoot(""));
  std::string_view rest = path;
  bool trailing_slash = rest.back() == '/';
  if (trailing_slash) rest.remove_suffix(1);
  // Saved before the leading "./" or "/" is cut, so the entry reports the path as the caller wrote
  // it, minus one trailing slash. For "./a/b/" the saved path is "./a/b", and the loop looks up
  // "a" and then "b".
  std::string final_path(rest);
  if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  NfsFilePtr cur = NewRoot("");
  while (true) {
    std::size_t slash = rest.find('/');
    std::string element(rest.substr(0, slash));
    auto next = cur->Lookup(element);
    if (!next.ok()) return next.err;
    cur = std::static_pointer_cast<NfsFile>(next.value);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A trailing slash demands a directory, so "a/b/" fails with kErrNotDirectory when b is a
  // regular file.
  if (trailing_slash) {
    auto kind = cur->KindOrError();
    if (!kind.ok()) return kind.err;
    if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  }
  // cur is a fresh object nobody else holds yet.
  cur->set_path(std::move(final_path));
  return FilePtr(std::move(cur));
}

FileSystemLimits NfsServer::GetFileSystemLimits() {
  FileSystemLimits l;
  // These are the server's maximum sizes, not its preferred ones, and stay 0 until FetchFsInfo has
  // succeeded.
  l.MaxReadChunkSize = fs_info_.RtMax;
  l.MaxWriteChunkSize = fs_info_.WtMax;
  l.MaxFileSize = fs_info_.MaxFileSize;
  return l;
}

void NfsServer::SetConfigKey(FileSystemConfigKey key, bool value) {
  switch (key) {
    case FileSystemConfigKey::kRefreshAttrsAfterWrite:
      return;
    case FileSystemConfigKey::kMkdirExistsOverPermission:
      SetMkdirLookup(value);
      return;
    case FileSystemConfigKey::kCacheAttributes:
      cache_attrs_.store(value);
      return;
  }
  // Every listed key returns inside the switch, so only a value outside those cases arrives here.
  Panic(fmt::format("Unknown config key - {}", static_cast<uint64_t>(key)));
}

Result<FileSystemPtr> NewNFSServer(const MountInfoPtr& mount_ptr, int64_t connections, int64_t max_rpcs,
                                   uint16_t tool_id, int64_t retry_timeout_seconds,
                                   bool readdirplus) {
  if (!mount_ptr) Panic("NewNFSServer without a mount record");
  const MountInfo& mount = *mount_ptr;
  auto ports = GetPortMapping(mount, retry_timeout_seconds, connections);
  if (!ports.ok()) return ports.err;
  uint32_t nfs_port = ports.value[kNfsProgram];
  uint32_t mount_port = ports.value[kMountProgram];
  int conns = static_cast<int>(connections);
  int rpcs = static_cast<int>(max_rpcs);

  // When both programs share a port, this service goes on to carry the NFS calls and needs the
  // full connection count. Otherwise it serves a single MNT, so one connection is enough.
  auto mount_rpc = NewRPC(
      NewConnectionPool(mount.NfsServerAddr, nfs_port == mount_port ? conns : 1, mount_port), rpcs,
      retry_timeout_seconds);
  auto fh = Mount(*mount_rpc, mount.NfsServerExport);
  if (!fh.ok()) {
    mount_rpc->Stop();
    if (Is(fh.err, kErrPermissionDenied)) {
      return Errorf("{}. Do you have NFSv3 enabled?", Wrap(fh.err));
    }
    return Errorf("failed to mount: {}", Wrap(fh.err));
  }

  std::shared_ptr<RPCService> rpc = mount_rpc;
  if (nfs_port != mount_port) {
    mount_rpc->Stop();
    rpc = NewRPC(NewConnectionPool(mount.NfsServerAddr, conns, nfs_port), rpcs,
                 retry_timeout_seconds);
  }

  auto cred = CurrentAuthUnix();
  if (!cred.ok()) {
    // No NfsServer exists yet to stop the service in its destructor, so it is stopped by hand.
    rpc->Stop();
    return Errorf("error getting current unix user: {}", Wrap(cred.err));
  }
  auto server = std::make_shared<NfsServer>(rpc, mount.NfsServerExport, mount.Mode,
                                            std::move(cred.value), std::move(fh.value));
  // As long as the attempts of a call that gets no answer at all.
  const RpcTiming timing = CurrentRpcTiming();
  // With no override in the timing record, a retry time-out of 30 seconds gives 4 * 30000 = 120000
  // ms. Set before FSINFO, the first request that goes through Call.
  server->set_jukebox_time(4 * (timing.retry_timeout ? *timing.retry_timeout
                                                     : std::chrono::milliseconds(retry_timeout_seconds * 1000)));
  // No explicit Stop is needed on this path: returning releases the server, whose destructor does
  // it.
  if (Error err = server->FetchFsInfo()) {
    return Errorf("failed to get fsinfo: {}", Wrap(err));
  }

  // A plain, unsynchronized flag, so it is set before the file system is handed out.
  server->set_readdirplus(readdirplus);
  debuglog::Log(readdirplus ? "Using READDIRPLUS" : "Using READDIR");

  // Stays empty for a mount version that is neither of the two below.
  std::string nfs_version;
  if (mount.NfsVersion == kNFSv3) {
    nfs_version = "3";
  } else if (mount.NfsVersion == kNFSv4) {
    nfs_version = "4.1";
  }
  if (Error err = server->NfsLog(kNfsLogVersion, tool_id, nfs_version)) {
    debuglog::Logf("Error in NFSLOG RPC: {}", err);
    // Carries a value and an error together, so callers must test the value before treating the
    // error as fatal. The detailed cause goes only to the debug log.
    return Result<FileSystemPtr>(FileSystemPtr(server), kErrKQKRPC);
  }
  return FileSystemPtr(server);
}

}  // namespace xoq::nfs
