// The long format: seven columns (mode, links, owner, group, size, date,
// name), with fixed or adaptive widths, and the total line in the header.
#ifndef XOQLIST_OUTPUT_LONG_FORMAT_H_
#define XOQLIST_OUTPUT_LONG_FORMAT_H_

#include <memory>

#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/owner_names.h"
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

namespace xoq::xoqlist::output {

// The fixed column widths, in field order.
inline constexpr int kFixedWidths[kLongFields] = {0, 10, 10, 10, 10, 19, 0};

class LongFormatter final : public Formatter {
 public:
  LongFormatter(Settings settings, std::shared_ptr<LookupUtilitiesInterface> lookup,
                std::shared_ptr<const FileUtilities> files, std::shared_ptr<sorting::Service> sorter,
        std::shared_ptr<const sorting::KeyDerivingSorter> key_maker = nullptr)
      : settings_(std::move(settings)),
        lookup_(std::move(lookup)),
        files_(std::move(files)),
        sorter_(std::move(sorter)),
        key_maker_(std::move(key_maker)) {}

  std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities() const override { return lookup_; }
  Settings GetSettings() const override { return settings_; }
  // Each column takes the largest width any record gives it; fields are
  // right-aligned to it (counted in code points), never cut, and joined
  // by one space.
  void AppendElementsOutput(ElementList& list, std::string* out) override;
  void AppendElementOutput(ElementInfo* e, std::string* out) override;
  void SortBlock(ElementBlock& block) override {
    if (!settings_.DoNotSort) block.Sort(*sorter_, key_maker_ != nullptr);
  }
  bool AppendBlockLines(ElementBlock& block, std::size_t limit, std::string* out) override {
    // As for a list: records without fields render as nothing.
    if (block.FieldCount() == 0) return false;
    return block.AppendLines(settings_.Separator, limit, out);
  }
  // Path line with PrintDirPath; "total N" with PrintTotalSize, N being
  // ceil((used_bytes + sum of Used) / BlockSize) or, human-readable, the
  // undivided byte total. A BlockSize of 0 divides by 1.
  Result<std::string> GetFormattedDirPath(const FilePtr& dir, const ElementList& list,
                                          uint64_t used_bytes) override;
  std::string GetGroupsSeparator() const override { return settings_.Separator; }
  // Writes "error, {}\n" to standard error for each failure, except an
  // attribute read refused with permission denied (EACCES on a path) whose
  // date is refused too: no message, and a record of "?" fields comes back
  // with the error.
  Result<ElementInfo*> ProcessElement(const FilePtr& entry, bool full_path) override;

 private:
  const Settings settings_;
  const std::shared_ptr<LookupUtilitiesInterface> lookup_;
  const std::shared_ptr<const FileUtilities> files_;
  const std::shared_ptr<sorting::Service> sorter_;
  // Set when the sort order is a collation: each record then carries its
  // collation key, computed on the task that makes the record, and the
  // sorter service sorts by those keys' bytes.
  const std::shared_ptr<const sorting::KeyDerivingSorter> key_maker_;
  const uint64_t owner_cache_id_ = NewOwnerCacheId();
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_LONG_FORMAT_H_
