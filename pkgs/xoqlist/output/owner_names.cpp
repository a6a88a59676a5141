/*
 * Answers owner and group look-ups from two thread-local records and asks the lookup object only
 * when the formatter's key or the entry's id differs from the remembered one. The pointers handed
 * out aim into those records, into attrs or at a shared empty string.
 */
#include "pkgs/xoqlist/output/owner_names.h"

#include <atomic>

#include "pkgs/xoqcore/display/lookup_utilities.h"

namespace xoq::xoqlist::output {

namespace {

struct LastAnswer {
  uint64_t cache_id = 0;  // 0: nothing remembered
  std::string id;
  std::string name;
};

thread_local LastAnswer tl_owner;
thread_local LastAnswer tl_group;
const std::string kEmpty;

}  // namespace

uint64_t NewOwnerCacheId() {
  // Counts from 1 because 0 marks an empty record.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Error LookUpOwner(LookupUtilitiesInterface* lookup, uint64_t cache_id, bool numeric,
                  const FileAttributes& attrs, OwnerNames* out) {
  if (numeric || lookup == nullptr) {
    out->owner = &attrs.UID();
    out->group = &attrs.GID();
    return nullptr;
  }
  if (tl_owner.cache_id != cache_id || tl_owner.id != attrs.UID()) {
    Result<std::string> r = lookup->LookupUid(attrs.UID());
    if (!r.ok()) {
      // The name is about to be overwritten, so the key must go: otherwise the former id would
      // still match and return this text.
      tl_owner.cache_id = 0;
      tl_owner.name = r.value;
      out->owner = &tl_owner.name;
      out->group = &kEmpty;
      return r.err;
    }
    tl_owner.cache_id = cache_id;
    tl_owner.id = attrs.UID();
    tl_owner.name = std::move(r.value);
  }
  out->owner = &tl_owner.name;
  // Checked apart from the owner: after 1000:100, an entry 1000:200 looks up only its group.
  if (tl_group.cache_id != cache_id || tl_group.id != attrs.GID()) {
    Result<std::string> r = lookup->LookupGid(attrs.GID());
    if (!r.ok()) {
      tl_group.cache_id = 0;
      out->group = &kEmpty;
      return r.err;
    }
    tl_group.cache_id = cache_id;
    tl_group.id = attrs.GID();
    tl_group.name = std::move(r.value);
  }
  out->group = &tl_group.name;
  return nullptr;
}

}  // namespace xoq::xoqlist::output
