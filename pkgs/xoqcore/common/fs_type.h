// File-system kinds and mount access modes.
#ifndef XOQCORE_COMMON_FS_TYPE_H_
#define XOQCORE_COMMON_FS_TYPE_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// A bit set of file-system kinds: bit 1 local, bit 2 NFS. A file system
// reports kLocalFS or kNFS; a mount record carries kNFSv3, kNFSv4 or 0.
struct FsType {
  uint32_t value = 0;

  constexpr FsType() = default;
  constexpr explicit FsType(uint32_t v) : value(v) {}
  // True when the two values share any bit.
  constexpr bool Is(FsType other) const { return (value & other.value) != 0; }
  constexpr bool operator==(const FsType&) const = default;
  // "local FS", "NFSv3", "NFSv4", "NFS" (any other value with bit 2),
  // "unknown NFS type".
  std::string String() const;
  // "3" for NFSv3, "4.1" for NFSv4, else the error "does not have NFS version".
  Result<std::string> GetNfsVersion() const;
};

inline constexpr FsType kLocalFS{1};
inline constexpr FsType kNFS{2};
inline constexpr FsType kNFSv3{6};
inline constexpr FsType kNFSv4{10};

// Mount access mode: 0 read-write, 1 read-only.
struct AccessMode {
  int32_t value = 0;
  constexpr AccessMode() = default;
  constexpr explicit AccessMode(int32_t v) : value(v) {}
  constexpr bool operator==(const AccessMode&) const = default;
  // "rw", "ro", or "unsupported access mode type".
  std::string String() const;
};

inline constexpr AccessMode kReadWrite{0};
inline constexpr AccessMode kReadOnly{1};

}  // namespace xoq

#endif  // XOQCORE_COMMON_FS_TYPE_H_
