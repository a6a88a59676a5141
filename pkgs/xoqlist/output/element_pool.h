// The process-wide pool of element records.
//
// Safe for concurrent use. Get hands out a record (a new zeroed one when
// the pool is empty); Put takes one back. Each thread keeps a small cache
// of records and trades them with the shared pool in batches, so listing
// millions of entries takes one lock per batch rather than one per entry.
#ifndef XOQLIST_OUTPUT_ELEMENT_POOL_H_
#define XOQLIST_OUTPUT_ELEMENT_POOL_H_

#include <cstddef>

#include "pkgs/xoqlist/output/element.h"

namespace xoq::xoqlist::output {

class ElementInfoPool {
 public:
  // A record with old contents (or a new zeroed one); never null.
  static ElementInfo* Get();
  // Takes a record back. REQUIRES: e came from Get and is not in use.
  static void Put(ElementInfo* e);

  // Records made so far (for tests and benchmarks).
  static std::size_t Allocated();
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_ELEMENT_POOL_H_
