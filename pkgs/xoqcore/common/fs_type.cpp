/*
 * Turns the raw values of file-system kinds and access modes into text.
 */
#include "pkgs/xoqcore/common/fs_type.h"

namespace xoq {

std::string FsType::String() const {
  if (value == 1) return "local FS";
  if (value == 6) return "NFSv3";
  if (value == 10) return "NFSv4";
  // Must follow the exact matches, as 6 and 10 also contain bit 2; 14 ends here.
  if (value & 2) return "NFS";
  return "unknown NFS type";
}

Result<std::string> FsType::GetNfsVersion() const {
  if (value == 6) return std::string("3");
  if (value == 10) return std::string("4.1");
  return NewError("does not have NFS version");
}

std::string AccessMode::String() const {
  if (value == 0) return "rw";
  if (value == 1) return "ro";
  return "unsupported access mode type";
}

}  // namespace xoq
