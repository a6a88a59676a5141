// Conversions between NFS attribute records and the contract's records.
#ifndef XOQCORE_NFS_NFS_ATTRS_H_
#define XOQCORE_NFS_NFS_ATTRS_H_

#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::nfs {

// The kind of an ftype3 the suite does not know (the contract's types end at 6).
constexpr XOQType kUnknownType = static_cast<XOQType>(7);

// The contract's mode word of an NFS mode and type: set-user-id, set-group-id
// and sticky move to the contract's bits, the kind bit of the type is added.
uint32_t ModeFromNfs(uint32_t nfs_mode, Ftype3 type);
// The NFS mode of a contract mode word: the three special bits move back,
// every other bit stays where it is (a directory's kind bit goes out as is).
uint32_t ModeToNfs(uint32_t mode);

// Every value of a fattr3 as the contract reports it (device has no flag).
std::shared_ptr<const AttributesBuilder> ConvertFattr3(const Fattr3& fa);

// The attribute record of an entry listed by READDIR: an all-zero fattr3.
const std::shared_ptr<const AttributesBuilder>& ZeroAttributes();
// The record of a directory known only by its handle: type directory, all
// else zero.
const std::shared_ptr<const AttributesBuilder>& DirectoryOnlyAttributes();

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_ATTRS_H_
