// Owner and group texts of an entry for the formatters, with a per-thread
// memory of the last answer in front of the shared name caches: a walk
// meets the same few owners again and again, and asking the shared caches
// for each entry would have every thread contend for the same shard.
#ifndef XOQLIST_OUTPUT_OWNER_NAMES_H_
#define XOQLIST_OUTPUT_OWNER_NAMES_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq {
class LookupUtilitiesInterface;
}  // namespace xoq

namespace xoq::xoqlist::output {

// Points at the texts; valid until the calling thread's next LookUpOwner
// or until attrs goes away, whichever comes first.
struct OwnerNames {
  const std::string* owner = nullptr;
  const std::string* group = nullptr;
};

// A new identity for a formatter's answers; the per-thread memory is keyed
// by it, so two formatters never see each other's answers.
uint64_t NewOwnerCacheId();

// With numeric, the decimal ids of attrs as they are; else the names from
// lookup (the look-up gives the id itself when no name is known). A failed
// owner look-up leaves the owner so far, an empty group, and the error.
Error LookUpOwner(LookupUtilitiesInterface* lookup, uint64_t cache_id, bool numeric,
                  const FileAttributes& attrs, OwnerNames* out);

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_OWNER_NAMES_H_
