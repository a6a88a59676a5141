// A sorter by Unicode collation (ICU): the Unicode Collation Algorithm
// with the CLDR tailoring of a locale and the options that locale carries
// (its Unicode extension keywords, such as numeric ordering).
#ifndef XOQLIST_OUTPUT_SORTING_COLLATOR_H_
#define XOQLIST_OUTPUT_SORTING_COLLATOR_H_

#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::sorting {

// A collating sorter for an ICU locale id (as uloc_forLanguageTag gives
// it, e.g. "en_US@colnumeric=yes"). Keys are read as UTF-8, each byte
// that is not valid UTF-8 standing for U+FFFD. Each key's collation key is
// computed once per sort; keys the collator finds equal are put in byte
// order, so the result does not depend on the input order.
Result<std::shared_ptr<SorterT>> NewCollator(const std::string& icu_locale_id);

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_COLLATOR_H_
