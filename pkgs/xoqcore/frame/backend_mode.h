// How paths are mapped to backends.
#ifndef XOQCORE_FRAME_BACKEND_MODE_H_
#define XOQCORE_FRAME_BACKEND_MODE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// 0 "auto": per path (the user-space NFS client where it can serve the path,
// else the OS backend); 1 "os": the OS backend for every path; 2
// "kivo-nfsv3": the user-space NFS client only, other paths fail.
enum class BackendMode : int32_t {
  kAuto = 0,
  kOs = 1,
  kKivoNfsv3 = 2,
};

// "auto", "os", "kivo-nfsv3", and "unknown" for any other value.
std::string BackendModeString(BackendMode mode);

// The mode of an exact name (case matters); false when there is none. The
// table is built once at process start.
bool LookupBackendMode(std::string_view name, BackendMode* mode);

}  // namespace xoq

template <>
struct fmt::formatter<xoq::BackendMode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(xoq::BackendMode m, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(xoq::BackendModeString(m), ctx);
  }
};

#endif  // XOQCORE_FRAME_BACKEND_MODE_H_
