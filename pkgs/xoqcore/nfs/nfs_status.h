// How NFS and MOUNT failures become the suite's error values.
#ifndef XOQCORE_NFS_NFS_STATUS_H_
#define XOQCORE_NFS_NFS_STATUS_H_

#include <cstdint>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::nfs {

// The error of a non-zero NFS or MOUNT status. Known statuses map onto the
// shared values of pkgs/xoqcore/errors.h (so identity tests find them);
// statuses the suite cannot act on become "FileSystem error" (logged with
// the original code); anything unknown becomes a new "error: {}\n".
Error GenerateError(int32_t status);

// The error of a call that never got an answer: logs the cause and returns
// "RPC request fail - <cause>", wrapping the shared "RPC request fail" so a
// walk counts it as blocking.
Error RpcCallError(const Error& cause);

// Entries below a root are always made with a parent.
extern const Error kErrParentNil;

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_STATUS_H_
