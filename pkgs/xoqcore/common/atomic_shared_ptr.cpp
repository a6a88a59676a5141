#include "pkgs/xoqcore/common/atomic_shared_ptr.h"

#include <cstdint>

namespace xoq::internal {

std::mutex& StripeLock(const void* instance) {
  static std::mutex locks[256];
  // Instances sit in objects of some tens of bytes: drop the low bits so
  // neighbours spread over the stripes.
  return locks[(reinterpret_cast<uintptr_t>(instance) >> 4) % 256];
}

}  // namespace xoq::internal
