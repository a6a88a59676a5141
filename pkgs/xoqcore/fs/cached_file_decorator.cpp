/*
 * A reload overwrites the kept record and error even on failure; only the kind survives.
 */
#include "pkgs/xoqcore/fs/cached_file_decorator.h"

namespace xoq {

void CachedFileDecorator::Reload() {
  Result<AttributesPtr> r = Inner->Attributes();
  attrs_ = r.value;
  err_ = r.err;
  if (!r.err && r.value) type_ = r.value->Type();
}

}  // namespace xoq
