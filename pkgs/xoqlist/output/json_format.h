// The JSON-lines format: one compact JSON record per entry, no headers.
#ifndef XOQLIST_OUTPUT_JSON_FORMAT_H_
#define XOQLIST_OUTPUT_JSON_FORMAT_H_

#include <memory>

#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/owner_names.h"
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

namespace xoq::xoqlist::output {

class JsonFormatter final : public Formatter {
 public:
  JsonFormatter(Settings settings, std::shared_ptr<LookupUtilitiesInterface> lookup,
                std::shared_ptr<sorting::Service> sorter,
        std::shared_ptr<const sorting::KeyDerivingSorter> key_maker = nullptr)
      : settings_(std::move(settings)), lookup_(std::move(lookup)), sorter_(std::move(sorter)),
        key_maker_(std::move(key_maker)) {}

  std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities() const override { return lookup_; }
  Settings GetSettings() const override { return settings_; }
  void AppendElementsOutput(ElementList& list, std::string* out) override;
  void AppendElementOutput(ElementInfo* e, std::string* out) override;
  void SortBlock(ElementBlock& block) override {
    if (!settings_.DoNotSort) block.Sort(*sorter_, key_maker_ != nullptr);
  }
  bool AppendBlockLines(ElementBlock& block, std::size_t limit, std::string* out) override {
    return block.AppendLines(settings_.Separator, limit, out);
  }
  // Always "": JSON output has no headers.
  Result<std::string> GetFormattedDirPath(const FilePtr& dir, const ElementList& list,
                                          uint64_t used_bytes) override;
  std::string GetGroupsSeparator() const override { return ""; }
  // The record always carries the printed full path (full_path is
  // ignored). Failures write "error, {}\n", or for the parent's attributes
  // "error getting parent file attributes, {}\n", to standard error.
  Result<ElementInfo*> ProcessElement(const FilePtr& entry, bool full_path) override;

 private:
  const Settings settings_;
  const std::shared_ptr<LookupUtilitiesInterface> lookup_;
  const std::shared_ptr<sorting::Service> sorter_;
  // Set when the sort order is a collation: each record then carries its
  // collation key, computed on the task that makes the record, and the
  // sorter service sorts by those keys' bytes.
  const std::shared_ptr<const sorting::KeyDerivingSorter> key_maker_;
  const uint64_t owner_cache_id_ = NewOwnerCacheId();
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_JSON_FORMAT_H_
