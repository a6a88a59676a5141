// Building the formatter of a run.
//
// The output services' factory (which also builds the services) holds the
// look-up utilities, the file utilities and the settings and calls
// CreateFormatter from its Create.
#ifndef XOQLIST_OUTPUT_FORMATTER_FACTORY_H_
#define XOQLIST_OUTPUT_FORMATTER_FACTORY_H_

#include <memory>
#include <string>
#include <utility>

#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqlist/output/formatter.h"
#include "pkgs/xoqlist/output/settings.h"
#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::output {

// Chooses the sorter from the collation locale of the environment (byte
// order for the undetermined tag, else the tag's collator), starts a new
// sorter service over it, and builds the formatter of format: short, long
// (with lookup and files) or JSON lines (with lookup). Any other format
// fails with "{} ({})" of kErrUnsupportedOutputFormat and the number.
Result<FormatterPtr> CreateFormatter(Format format, std::shared_ptr<LookupUtilitiesInterface> lookup,
                                     std::shared_ptr<const FileUtilities> files, const Settings& settings);

// As CreateFormatter, with the sorter given (tests; a caller that chose it).
// A sorter that derives keys (the collator) is not handed to the sorter
// service: the formatter then stores each record's collation key as it
// makes the record, on the calling task, and the service sorts those keys'
// bytes, which gives the collator's order at a fraction of the sorter
// task's time.
Result<FormatterPtr> CreateFormatterWithSorter(Format format,
                                               std::shared_ptr<LookupUtilitiesInterface> lookup,
                                               std::shared_ptr<const FileUtilities> files,
                                               const Settings& settings,
                                               std::shared_ptr<sorting::SorterT> sorter);

// The sorter for the environment's collation locale.
std::shared_ptr<sorting::SorterT> NewSorterFromEnvironment();

// Owner and group texts of attrs for formatter f: the decimal ids as they
// are with NumericUidGid, else the look-up's names (the id itself when no
// name is known). A failed owner look-up returns the owner so far, an
// empty group and the error.
Result<std::pair<std::string, std::string>> FileUidGid(const Formatter& f, const FileAttributes& attrs);

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_FORMATTER_FACTORY_H_
