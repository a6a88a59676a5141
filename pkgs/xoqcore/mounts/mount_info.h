// Mount records of NFS lines of the mount table, and loaded NFS paths.
//
// A MountInfo is made once by the mount-table parser and never changes; the
// parser keeps it for the whole run, so callers key caches by the record's
// identity (its address, MountInfoPtr). A path that no NFS mount covers has
// no record (a null MountInfoPtr) and counts as local.
#ifndef XOQCORE_MOUNTS_MOUNT_INFO_H_
#define XOQCORE_MOUNTS_MOUNT_INFO_H_

#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/fs_type.h"

namespace xoq {

// Failures of this package compared by identity.
extern const Error kErrFsTypeNotSupported;  // "FS type is not supported"
extern const Error kErrConflictingMounts;   // "conflicting mounts"

// One NFS line of the mount table.
struct MountInfo {
  // Every part of the line's first field before its last ":" (an IPv6
  // address keeps its own ":").
  std::string NfsServerAddr;
  // The part of the first field after its last ":".
  std::string NfsServerExport;
  // The second field exactly as the table gives it (escapes not decoded).
  std::string MountPointPath;
  // kNFSv3, kNFSv4 (NFS 4.1) or FsType{0} for any other version or none.
  FsType NfsVersion;
  AccessMode Mode;

  bool operator==(const MountInfo&) const = default;

  // "fs1:/data on /mnt/d type nfs (rw,vers=3)": the address and ":" (when
  // not empty), the export and a blank (when not empty), "on ", the mount
  // point and a blank (when not empty), "type ", "nfs"/"local"/"?" by the
  // version's bits, " (", the access mode, ",vers=3" or ",vers=4.1" for the
  // two known versions, ")".
  std::string String() const;
  // The record with its field names, as the debug log shows records met in
  // a conflict: "&{NfsServerAddr:fs1 NfsServerExport:/data ...}".
  std::string DebugString() const;
};

using MountInfoPtr = std::shared_ptr<const MountInfo>;

// The record's NfsVersion; kLocalFS for no record (a local path).
FsType GetFsType(const MountInfoPtr& info);

// A loaded NFS path: the path inside the export and the mount point. Made by
// the command context, which keys its mount-record cache by the identity of
// the NfsPathInfoPtr it made.
class NfsPathInfo {
 public:
  NfsPathInfo(std::string path, std::string path_to_fs)
      : path_(std::move(path)), path_to_fs_(std::move(path_to_fs)) {}

  // Inside the export: begins with "/" ("/" at the mount point itself),
  // except under a mount point "/", where no leading "/" is left.
  const std::string& GetNfsPath() const { return path_; }
  // The mount point.
  const std::string& GetPathToFs() const { return path_to_fs_; }
  // "NFS path '{}' (NFS mounted on '{}')".
  std::string String() const;

 private:
  std::string path_;
  std::string path_to_fs_;
};

using NfsPathInfoPtr = std::shared_ptr<const NfsPathInfo>;

}  // namespace xoq

#endif  // XOQCORE_MOUNTS_MOUNT_INFO_H_
