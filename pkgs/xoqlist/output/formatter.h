// A formatter renders entries in one listing format: the element record
// of each entry (ProcessElement), a directory's lines (GetElementsOutput),
// its header (GetFormattedDirPath) and the text between output groups.
//
// One formatter serves a whole run. ProcessElement runs on many walker
// tasks at once (it reads only the fixed settings, the entry, the pool and
// the cached look-ups). GetElementsOutput and GetFormattedDirPath run on
// one task per list: a list is never rendered by two tasks at once. Sorts
// go through the formatter's sorter service, which serializes them.
#ifndef XOQLIST_OUTPUT_FORMATTER_H_
#define XOQLIST_OUTPUT_FORMATTER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqlist/output/element.h"
#include "pkgs/xoqlist/output/element_block.h"
#include "pkgs/xoqlist/output/settings.h"

namespace xoq {
class LookupUtilitiesInterface;
class FileUtilities;
}  // namespace xoq

namespace xoq::xoqlist::output {

class Formatter {
 public:
  virtual ~Formatter() = default;

  // The formatter's name look-up; null for the short format.
  virtual std::shared_ptr<LookupUtilitiesInterface> GetLookupUtilities() const = 0;
  // A copy of the settings.
  virtual Settings GetSettings() const = 0;

  // Sorts list in place unless DoNotSort, then returns its rendering, one
  // line per record, in list order. The long format writes the column
  // widths into the records it renders.
  std::string GetElementsOutput(ElementList& list) {
    std::string out;
    AppendElementsOutput(list, &out);
    return out;
  }
  // As GetElementsOutput, appending to *out (lets a caller reuse a buffer).
  virtual void AppendElementsOutput(ElementList& list, std::string* out) = 0;
  // Renders one record alone, as a list of one: no sort, and in the long
  // format the record's own widths (no alignment with other lines).
  virtual void AppendElementOutput(ElementInfo* e, std::string* out) = 0;

  // The same rendering for a whole directory packed into a block (what the
  // post-processing service holds): SortBlock sorts it unless DoNotSort,
  // then AppendBlockLines appends its lines in order, as GetElementsOutput
  // would render the block's records as a list, until *out holds at least
  // limit bytes; true while lines remain. The block is the caller's alone.
  virtual void SortBlock(ElementBlock& block) = 0;
  virtual bool AppendBlockLines(ElementBlock& block, std::size_t limit, std::string* out) = 0;

  // The header of dir's block: its printed path line when PrintDirPath,
  // and in the long format the total line when PrintTotalSize, the total
  // being used_bytes plus the Used of every record of list. A missing dir
  // fails with kErrNilDirectory (the short format without PrintDirPath and
  // the JSON format never fail and return "").
  virtual Result<std::string> GetFormattedDirPath(const FilePtr& dir, const ElementList& list,
                                                  uint64_t used_bytes) = 0;

  // The text written between two output groups ("" for JSON lines).
  virtual std::string GetGroupsSeparator() const = 0;

  // The record of one entry, taken from the pool, its sort key filled;
  // full_path asks for the entry's printed path instead of its name. On
  // failure the error is set; the formatter has written its own message to
  // standard error where it has one. The value may be non-null together
  // with an error (the long format's permission-denied record): the caller
  // must then return it to the pool unprinted.
  virtual Result<ElementInfo*> ProcessElement(const FilePtr& entry, bool full_path) = 0;

  // Packs entry's record into block instead of returning it (what the
  // post-processing service collects): the same record, failures and
  // messages as ProcessElement; nothing is packed on failure. This takes a
  // record from the pool and gives it back at once; a formatter may pack
  // without one.
  virtual Error PackElement(const FilePtr& entry, bool full_path, ElementBlock& block) {
    Result<ElementInfo*> r = ProcessElement(entry, full_path);
    if (r.err == nullptr && r.value != nullptr) block.Add(*r.value);
    if (r.value != nullptr) r.value->Release();
    return r.err;
  }
};

using FormatterPtr = std::shared_ptr<Formatter>;

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_FORMATTER_H_
