#include "pkgs/xoqarc/split_name.h"

#include <algorithm>

namespace xoq::xoqarc {

Result<SplitNameResult> splitName(std::string_view name) {
  if (name.size() > 256) return NewError("file name is too long (max 256); not dumped");
  if (name.size() <= 100) return SplitNameResult{"", std::string(name)};
  // A directory's trailing "/" is no place to split: the slash before it
  // is (as GNU tar splits), or a folder of 101 to 156 bytes could not be
  // stored while a longer one could.
  std::string_view head = name.substr(0, std::min<std::size_t>(156, name.size() - 1));
  std::size_t slash = head.rfind('/');
  if (slash != std::string_view::npos && slash != 0 && slash + 1 < name.size() && name.size() - slash - 1 <= 100) {
    return SplitNameResult{std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
  }
  return NewError("file name is too long (cannot be split); not dumped");
}

}  // namespace xoq::xoqarc
