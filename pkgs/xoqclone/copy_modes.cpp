/*
 * Computes creation modes purely by masking bits of the source's mode word.
 */
#include "pkgs/xoqclone/copy_modes.h"

#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::xoqclone {

uint32_t NewlyCopiedMode(uint32_t source_mode, bool is_dir, uint32_t umask) {
  uint32_t m = source_mode & ~(mode::kSetuid | mode::kSetgid);
  if (!is_dir) m &= ~mode::kSticky;
  return m & ~(umask & 0777);
}

uint32_t NewDirTempMode(uint32_t source_mode, uint32_t umask) {
  uint32_t m = (source_mode & ~mode::kSetuid) | 0700;
  // Runs after the owner bits are added, so umask 0700 takes them away again.
  m &= ~(umask & 0777);
  return m & ~0022u;
}

}  // namespace xoq::xoqclone
