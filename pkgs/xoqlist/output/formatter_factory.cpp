#include "pkgs/xoqlist/output/formatter_factory.h"

#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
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
  // Checked before a sorter service is started, so a bad value costs nothing and the switch below
  // sees just these three formats.
  if (format != Format::kShort && format != Format::kLong && format != Format::kJsonlines) {
    return Errorf("{} ({})", Wrap(kErrUnsupportedOutputFormat), static_cast<int>(format));
  }
  // A collation key costs more than the sort itself; made on the walker's
  // many tasks, beside each record, the keys leave the one sorter task only
  // a byte sort. The order is the collator's either way.
  std::shared_ptr<const sorting::KeyDerivingSorter> key_maker;
  // With DoNotSort no order is needed, so key_maker stays null and no keys are computed.
  if (!settings.DoNotSort) {
    // The cast gives null for a sorter that derives no keys; that sorter then goes to the service
    // unchanged.
    if (auto km = std::dynamic_pointer_cast<sorting::KeyDerivingSorter>(sorter)) {
      key_maker = km;
      // key_maker keeps the collator alive while sorter is replaced. Both changes belong together:
      // a byte sort gives the collator's order only over the derived keys.
      sorter = std::make_shared<CollationAgnosticSorter>();
    }
  }
  std::shared_ptr<sorting::Service> service = sorting::NewSorterService(std::move(sorter));
  switch (format) {
    case Format::kShort:
      return FormatterPtr(std::make_shared<ShortFormatter>(settings, std::move(service), std::move(key_maker)));
    case Format::kLong:
      return FormatterPtr(std::make_shared<LongFormatter>(settings, std::move(lookup), std::move(files),
                                                          std::move(service), std::move(key_maker)));
    // Leaves the switch for the return at the end, so the function returns a value on each path.
    case Format::kJsonlines:
      break;
  }
  return FormatterPtr(
      std::make_shared<JsonFormatter>(settings, std::move(lookup), std::move(service), std::move(key_maker)));
}

Result<std::pair<std::string, std::string>> FileUidGid(const Formatter& f, const FileAttributes& attrs) {
  // Uncached identity 0: the per-thread memory is for the formatters' own
  // hot path only.
  std::shared_ptr<LookupUtilitiesInterface> lookup = f.GetLookupUtilities();
  OwnerNames names;
  Error err = LookUpOwner(lookup.get(), NewOwnerCacheId(), f.GetSettings().NumericUidGid, attrs, &names);
  // Both names are dereferenced even when err is set, so they must be valid after a failed look-up
  // too.
  return Result<std::pair<std::string, std::string>>({*names.owner, *names.group}, err);
}

}  // namespace xoq::xoqlist::output
