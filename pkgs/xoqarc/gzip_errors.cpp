/*
 * Formats the wrapped cause behind the prefix, so its text and identity survive.
 */
#include "pkgs/xoqarc/gzip_errors.h"

namespace xoq::xoqarc {

Error GzipStreamError(const Error& err) { return Errorf("gzip: {}", Wrap(err)); }

}  // namespace xoq::xoqarc
