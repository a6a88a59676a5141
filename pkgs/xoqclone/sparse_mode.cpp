/*
 * Turns the names of the sparse option into modes through one exact, case-sensitive lookup.
 */
#include "pkgs/xoqclone/sparse_mode.h"

namespace xoq::xoqclone {

const Error ErrUnsupportedSparseModeName = NewError("unsupported sparse mode name");

const std::map<std::string, SparseMode>& sparseModesByName() {
  // Built once, on first use, so the returned reference stays valid for later callers.
  static const std::map<std::string, SparseMode> modes = {
      {"auto", SparseAuto},
      {"always", SparseAlways},
      {"never", SparseNever},
  };
  return modes;
}

Result<SparseMode> GetSparseModeByName(const std::string& name) {
  const auto& modes = sparseModesByName();
  auto it = modes.find(name);
  if (it == modes.end()) return {SparseAuto, Errorf("{} - '{}'", Wrap(ErrUnsupportedSparseModeName), name)};
  return it->second;
}

}  // namespace xoq::xoqclone
