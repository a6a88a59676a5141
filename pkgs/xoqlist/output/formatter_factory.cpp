#include "pkgs/xoqlist/output/formatter_factory.h"

#include "pkgs/xoqlist/output/collation_locale.h"
#include "pkgs/xoqlist/output/json_format.h"
#include "pkgs/xoqlist/output/long_format.h"
#include "pkgs/xoqlist/output/output_errors.h"
#include "pkgs/xoqlist/output/owner_names.h"
#include "pkgs/xoqlist/output/short_format.h"
#include "pkgs/xoqlist/output/sorting/sorter_service.h"

namespace xoq::xoqlist::output {

std::shared_ptr<sorting::SorterT> NewSorterFromEnvironment() { return NewSorterForTag(GetCollationLocale()); }

Result<FormatterPtr> CreateFormatter(Format format, std::shared_ptr<LookupUtilitiesInterface> lookup,
                                     std::shared_ptr<const FileUtilities> files, const Settings& settings) {
  return CreateFormatterWithSorter(format, std::move(lookup), std::move(files), settings,
                                   NewSorterFromEnvironment());
}

Result<FormatterPtr> CreateFormatterWithSorter(Format format,
                                               std::shared_ptr<LookupUtilitiesInterface> lookup,
                                               std::shared_ptr<const FileUtilities> files,
                                               const Settings& settings,
                                               std::shared_ptr<sorting::SorterT> sorter) {
  switch (format) {
    case Format::kShort:
      return FormatterPtr(std::make_shared<ShortFormatter>(settings, sorting::NewSorterService(std::move(sorter))));
    case Format::kLong:
      return FormatterPtr(std::make_shared<LongFormatter>(settings, std::move(lookup), std::move(files),
                                                          sorting::NewSorterService(std::move(sorter))));
    case Format::kJsonlines:
      return FormatterPtr(
          std::make_shared<JsonFormatter>(settings, std::move(lookup), sorting::NewSorterService(std::move(sorter))));
  }
  return Errorf("{} ({})", Wrap(kErrUnsupportedOutputFormat), static_cast<int>(format));
}

Result<std::pair<std::string, std::string>> FileUidGid(const Formatter& f, const FileAttributes& attrs) {
  // Uncached identity 0: the per-thread memory is for the formatters' own
  // hot path only.
  std::shared_ptr<LookupUtilitiesInterface> lookup = f.GetLookupUtilities();
  OwnerNames names;
  Error err = LookUpOwner(lookup.get(), NewOwnerCacheId(), f.GetSettings().NumericUidGid, attrs, &names);
  return Result<std::pair<std::string, std::string>>({*names.owner, *names.group}, err);
}

}  // namespace xoq::xoqlist::output
