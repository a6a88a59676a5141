/*
 * Settles whether an entry is shown and which exit code its failure leaves.
 */
#include "pkgs/xoqlist/output/output_service.h"

#include <cerrno>

#include "pkgs/xoqcore/common/match.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::xoqlist::output {

bool IsListed(const Settings& settings, std::string_view name) {
  if (!settings.Filter.Matches(name)) return false;
  // One matching pattern drops the name; an empty list keeps whatever the filter let through.
  for (const std::string& pattern : settings.IgnorePatterns) {
    if (Match(pattern, name, 0)) return false;
  }
  return true;
}

int EntryFailureCode(const Error& err) { return DeepErrno(err) == EACCES ? 2 : 1; }

}  // namespace xoq::xoqlist::output
