// Conversions between the kernel's stat records and the contract's mode
// word, kinds and attribute records.
#ifndef XOQCORE_LOCAL_STAT_ATTRS_H_
#define XOQCORE_LOCAL_STAT_ATTRS_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::local {

// Kind of an entry the OS backend could not classify.
inline constexpr XOQType kUnknownType = static_cast<XOQType>(7);

// The mode word of an OS mode: permission bits as they are, set-user-id,
// set-group-id and sticky, and the kind bit (a character device gets the
// device bit too).
uint32_t ModeWordFromOs(mode_t m);
// Permission, set-user-id, set-group-id and sticky bits of a mode word as
// OS mode bits.
mode_t OsPermissionsFromModeWord(uint32_t w);
// The kind of an OS mode; kUnknownType for a kind the contract lacks.
XOQType TypeFromOs(mode_t m);
// The kind of a directory record's type byte; 0 (unknown) gives nullopt
// through *known = false.
XOQType TypeFromDirent(unsigned char d_type, bool* known);

// The attribute record of a stat result, typed with the entry's fixed kind.
std::shared_ptr<AttributesBuilder> AttributesFromStat(const struct stat& st, XOQType type);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_STAT_ATTRS_H_
