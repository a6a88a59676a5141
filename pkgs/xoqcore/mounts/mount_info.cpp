/*
 * Renders mount records and NFS paths as text for messages and logs, and defines the two errors
 * that callers recognize by identity. A missing record is treated as a local path.
 */
#include "pkgs/xoqcore/mounts/mount_info.h"

#include <fmt/format.h>

namespace xoq {

const Error kErrFsTypeNotSupported = NewError("FS type is not supported");
const Error kErrConflictingMounts = NewError("conflicting mounts");

std::string MountInfo::String() const {
  std::string s;
  if (!NfsServerAddr.empty()) {
    s += NfsServerAddr;
    s += ':';
  }
  if (!NfsServerExport.empty()) {
    s += NfsServerExport;
    s += ' ';
  }
  if (!MountPointPath.empty()) {
    s += "on ";
    s += MountPointPath;
    s += ' ';
  }
  s += "type ";
  // Is() picks the family here, while the suffix below needs an exact match. A record with
  // FsType{0} therefore prints "type ?" and no "vers" part.
  if (NfsVersion.Is(kNFS)) {
    s += "nfs";
  } else if (NfsVersion.Is(kLocalFS)) {
    s += "local";
  } else {
    s += "?";
  }
  s += " (";
  // The mode stays inside the parentheses even when no version follows, as in "(ro)".
  s += Mode.String();
  if (NfsVersion == kNFSv3) {
    s += ",vers=3";
  } else if (NfsVersion == kNFSv4) {
    s += ",vers=4.1";
  }
  s += ")";
  return s;
}

std::string MountInfo::DebugString() const {
  return fmt::format("&{{NfsServerAddr:{} NfsServerExport:{} MountPointPath:{} NfsVersion:{} Mode:{}}}",
                     NfsServerAddr, NfsServerExport, MountPointPath, NfsVersion.String(), Mode.String());
}

FsType GetFsType(const MountInfoPtr& info) {
  if (!info) return kLocalFS;
  return info->NfsVersion;
}

std::string NfsPathInfo::String() const {
  return fmt::format("NFS path '{}' (NFS mounted on '{}')", path_, path_to_fs_);
}

}  // namespace xoq
