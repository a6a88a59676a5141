// The short format: one name (or printed path) per line.
#ifndef XOQLIST_OUTPUT_SHORT_FORMAT_H_
#define XOQLIST_OUTPUT_SHORT_FORMAT_H_

#include <memory>

#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

namespace xoq::xoqlist::output {

class ShortFormatter final : public Formatter {
 public:
  ShortFormatter(Settings settings, std::shared_ptr<sorting::Service> sorter,
        std::shared_ptr<const sorting::KeyDerivingSorter> key_maker = nullptr)
      : settings_(std::move(settings)), sorter_(std::move(sorter)),
        key_maker_(std::move(key_maker)) {}

  std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities() const override { return nullptr; }
  Settings GetSettings() const override { return settings_; }
  void AppendElementsOutput(ElementList& list, std::string* out) override;
  void AppendElementOutput(ElementInfo* e, std::string* out) override;
  void SortBlock(ElementBlock& block) override {
    if (!settings_.DoNotSort) block.Sort(*sorter_, key_maker_ != nullptr);
  }
  bool AppendBlockLines(ElementBlock& block, std::size_t limit, std::string* out) override {
    return block.AppendLines(settings_.Separator, limit, out);
  }
  // "" without PrintDirPath; else the printed path, ":" and the separator.
  // There is no total line.
  Result<std::string> GetFormattedDirPath(const FilePtr& dir, const ElementList& list,
                                          uint64_t used_bytes) override;
  std::string GetGroupsSeparator() const override { return settings_.Separator; }
  // Reads no attribute: the text is the name (or printed path) and the
  // separator.
  Result<ElementInfo*> ProcessElement(const FilePtr& entry, bool full_path) override;
  // Packs the same text and keys without a record: this runs once per
  // listed entry of every short listing.
  Error PackElement(const FilePtr& entry, bool full_path, ElementBlock& block) override;

 private:
  const Settings settings_;
  const std::shared_ptr<sorting::Service> sorter_;
  // Set when the sort order is a collation: each record then carries its
  // collation key, computed on the task that makes the record, and the
  // sorter service sorts by those keys' bytes.
  const std::shared_ptr<const sorting::KeyDerivingSorter> key_maker_;
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_SHORT_FORMAT_H_
