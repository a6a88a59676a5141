// When the copier may leave holes in a copy (the --sparse option).
#ifndef XOQCLONE_SPARSE_MODE_H_
#define XOQCLONE_SPARSE_MODE_H_

#include <cstdint>
#include <map>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqclone {

// Signed so that a value outside the three is representable (and handled:
// the data copier falls back to auto for it).
enum SparseMode : int32_t {
  // Copies of sparse sources get holes wherever a chunk is all zeros.
  SparseAuto = 0,
  // Every copy gets holes wherever a chunk is all zeros.
  SparseAlways = 1,
  // No copy gets holes.
  SparseNever = 2,
};

// "auto", "always" and "never" to their modes.
const std::map<std::string, SparseMode>& sparseModesByName();

// "unsupported sparse mode name".
extern const Error ErrUnsupportedSparseModeName;

// The mode of a name. An unknown name gives SparseAuto and the error
// "unsupported sparse mode name - 'NAME'" (wrapping
// ErrUnsupportedSparseModeName).
Result<SparseMode> GetSparseModeByName(const std::string& name);

}  // namespace xoq::xoqclone

#endif  // XOQCLONE_SPARSE_MODE_H_
