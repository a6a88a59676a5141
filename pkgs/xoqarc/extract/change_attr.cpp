/*
 * Computes modes and owner ids for extracted objects from their archive header, and wraps a failed
 * attribute change in a return-value error.
 */
#include "pkgs/xoqarc/extract/change_attr.h"

#include <string>

#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

Error ChangeAttr(const FilePtr& file, const FileAttributesSetter& attrs) {
  if (Error err = file->ChangeAttr(attrs)) return NewReturnValueError(2, err);
  return nullptr;
}

void SetUIDAndGID(AttributesBuilder& attrs, const Header& header) {
  attrs.AddUID(std::to_string(header.UID()));
  attrs.AddGID(std::to_string(header.GID()));
}

uint32_t ExtractedMode(const Header& header, bool same_permissions) {
  uint32_t m = header.Mode();
  if (!same_permissions) m &= ~ProcessUmask();
  return m;
}

// The added bits go in last, so neither the umask nor the archived mode can withhold them: 04555
// with umask 022 and 0200 added gives 0755.
uint32_t CreationMode(const Header& header, bool same_permissions, uint32_t added) {
  return (ExtractedMode(header, same_permissions) & ~(mode::kSetuid | mode::kSetgid)) | added;
}

}  // namespace xoq::xoqarc
