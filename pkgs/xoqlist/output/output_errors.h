// Error values of the lister's output package, compared by identity.
#ifndef XOQLIST_OUTPUT_OUTPUT_ERRORS_H_
#define XOQLIST_OUTPUT_OUTPUT_ERRORS_H_

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqlist::output {

// A missing entry or directory was handed to a formatter.
inline const Error kErrNilDirectory = NewError("nil directory specified");
// CreateFormatter was asked for a format it does not know; returned as
// "{} ({})" with the format number.
inline const Error kErrUnsupportedOutputFormat = NewError("provided output format is not supported");

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_OUTPUT_ERRORS_H_
