/*
 * Translates protocol status numbers and failed calls into error values that callers can compare
 * or print. GenerateError handles answers that carry a failure status, while RpcCallError handles
 * calls that produced no answer.
 */
#include "pkgs/xoqcore/nfs/nfs_status.h"

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

const Error kErrParentNil = NewError("parent cannot be nil");

// Zero has no case of its own and would come out as an error from the default branch, so callers
// test for success first.
Error GenerateError(int32_t status) {
  switch (status) {
    case NFS3ERR_PERM:
      return kErrNotAllowed;
    case NFS3ERR_NOENT:
      return kErrNotFound;
    case NFS3ERR_IO:
    case NFS3ERR_NXIO:
      return kErrIO;
    case NFS3ERR_ACCES:
      return kErrPermissionDenied;
    case NFS3ERR_EXIST:
      return kErrFileExists;
    case NFS3ERR_NOTDIR:
      return kErrNotDirectory;
    case NFS3ERR_ISDIR:
      return kErrIsDirectory;
    case NFS3ERR_INVAL:
      return kErrInvalidArgument;
    case NFS3ERR_FBIG:
      return kErrFileTooLarge;
    case NFS3ERR_NOSPC:
      return kErrNoSpace;
    case NFS3ERR_NAMETOOLONG:
      return kErrNameTooLong;
    case NFS3ERR_NOTEMPTY:
      return kErrNotEmpty;
    case NFS3ERR_DQUOT:
      return kErrQuota;
    // These statuses share one value, so the log line is the only place where the number survives.
    case NFS3ERR_XDEV:
    case NFS3ERR_NODEV:
    case NFS3ERR_ROFS:
    case NFS3ERR_MLINK:
    case NFS3ERR_STALE:
    case NFS3ERR_REMOTE:
    case NFS3ERR_BADHANDLE:
    case NFS3ERR_NOT_SYNC:
    case NFS3ERR_BAD_COOKIE:
    case NFS3ERR_NOTSUPP:
    case NFS3ERR_TOOSMALL:
    case NFS3ERR_SERVERFAULT:
      debuglog::Logf("Obfuscating original NFS error code: {}, with generic FS error: {}\n", status,
                     kErrFileSystem);
      return kErrFileSystem;
    default:
      // A fresh error for each call, matching no shared value; -1 gives the text "error: -1" and a
      // newline.
      return NewError(fmt::format("error: {}\n", status));
  }
}

Error RpcCallError(const Error& cause) {
  debuglog::Logf("RPC request fail reason: {}", cause);
  return Errorf("{} - {}", Wrap(kErrRPCRequestFail), cause);
}

}  // namespace xoq::nfs
