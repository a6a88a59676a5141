#include "pkgs/xoqarc/split_name.h"

namespace xoq::xoqarc {

Result<SplitNameResult> splitName(std::string_view name) {
  if (name.size() > 256) return NewError("file name is too long (max 256); not dumped");
  if (name.size() <= 100) return SplitNameResult{"", std::string(name)};
  std::string_view head = name.substr(0, 156);
  std::size_t slash = head.rfind('/');
  if (slash != std::string_view::npos && slash != 0 && slash + 1 < name.size() && name.size() - slash - 1 <= 100) {
    return SplitNameResult{std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
  }
  return NewError("file name is too long (cannot be split); not dumped");
}

}  // namespace xoq::xoqarc
