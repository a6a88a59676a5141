// Splitting a member name over the ustar prefix (155 bytes) and name (100
// bytes) fields.
#ifndef XOQARC_SPLIT_NAME_H_
#define XOQARC_SPLIT_NAME_H_

#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

struct SplitNameResult {
  std::string prefix, name;
};

// A name of at most 100 bytes goes whole into the name field. A longer one
// (up to 256 bytes) is split at the last "/" within its first 156 bytes,
// when the part after it is not empty and fits 100 bytes and the part before
// it is not empty: a reader joins prefix "/" name only for a non-empty
// prefix, so a split at a leading "/" would lose it. Errors: "file name is
// too long (max 256); not dumped" and "file name is too long (cannot be
// split); not dumped".
Result<SplitNameResult> splitName(std::string_view name);

}  // namespace xoq::xoqarc

#endif  // XOQARC_SPLIT_NAME_H_
