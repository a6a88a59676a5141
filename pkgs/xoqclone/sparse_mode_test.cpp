/*
 * Checks that known names give their modes, and that any other name in the table gives the
 * fallback mode with an error still recognisable through its wrapping.
 */
#include "pkgs/xoqclone/sparse_mode.h"

#include <gtest/gtest.h>

namespace xoq::xoqclone {
namespace {

TEST(SparseModeTest, Names) {
  struct Case {
    std::string name;
    SparseMode mode;
    std::string err;  // "" for none
  };
  const Case cases[] = {
      {"auto", SparseAuto, ""},
      {"always", SparseAlways, ""},
      {"never", SparseNever, ""},
      // Names are matched exactly.
      {"Always", SparseAuto, "unsupported sparse mode name - 'Always'"},
      {"never ", SparseAuto, "unsupported sparse mode name - 'never '"},
      {"", SparseAuto, "unsupported sparse mode name - ''"},
  };
  for (const Case& c : cases) {
    Result<SparseMode> r = GetSparseModeByName(c.name);
    EXPECT_EQ(r.value, c.mode) << c.name;
    EXPECT_EQ(ErrorText(r.err), c.err) << c.name;
    // Must be true exactly for the rows that expect an error text.
    EXPECT_EQ(Is(r.err, ErrUnsupportedSparseModeName), !c.err.empty()) << c.name;
  }
  // Catches a name added to the map without a row here.
  EXPECT_EQ(sparseModesByName().size(), 3u);
}

}  // namespace
}  // namespace xoq::xoqclone
