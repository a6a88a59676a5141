// The AUTH_SYS credential every NFS call of the process carries.
#ifndef XOQCORE_NFS_CREDENTIAL_H_
#define XOQCORE_NFS_CREDENTIAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"

namespace xoq::nfs {

// The credential of the process's user (uid, gid, at most 16 group ids),
// made at most once per process; a failure to make it is recorded and
// returned to every later caller without a second attempt. Thread-safe.
Result<OpaqueAuth> CurrentAuthUnix();

// An AUTH_SYS body with a stamp drawn from a generator seeded by the clock.
AuthUnix NewAuthUnix(std::string machine_name, uint32_t uid, uint32_t gid,
                     std::vector<uint32_t> gids);

// Exposed for tests: builds the credential body from database texts (uid,
// gid and group ids as decimal texts), keeping the first 16 groups.
Result<AuthUnix> MakeAuthUnixFromIds(const std::string& uid, const std::string& gid,
                                     const std::vector<std::string>& gids);

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_CREDENTIAL_H_
