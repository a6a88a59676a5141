/*
 * Produces the short format in two ways that must give the same text and sort keys. ProcessElement
 * fills a pooled record, which AppendElementsOutput sorts and joins, while PackElement adds the
 * entry straight to a block.
 */
#include "pkgs/xoqlist/output/short_format.h"

#include "pkgs/xoqlist/output/element_lister.h"
#include "pkgs/xoqlist/output/element_pool.h"
#include "pkgs/xoqlist/output/output_errors.h"

namespace xoq::xoqlist::output {

void ShortFormatter::AppendElementsOutput(ElementList& list, std::string* out) {
  // Reorders the caller's list in place; the flag tells the sort whether the records carry
  // collation keys.
  if (!settings_.DoNotSort) SortElements(list, *sorter_, key_maker_ != nullptr);
  for (const ElementInfo* e : list) out->append(e->Rendered());
}

void ShortFormatter::AppendElementOutput(ElementInfo* e, std::string* out) { out->append(e->Rendered()); }

Result<std::string> ShortFormatter::GetFormattedDirPath(const FilePtr& dir, const ElementList&, uint64_t) {
  // Tested before the null check, so without headers a null directory gives an empty string, not
  // an error.
  if (!settings_.PrintDirPath) return std::string();
  if (!dir) return kErrNilDirectory;
  std::string header = settings_.PrintedPath(dir->Path());
  header.push_back(':');
  header.append(settings_.Separator);
  return header;
}

Result<ElementInfo*> ShortFormatter::ProcessElement(const FilePtr& entry, bool full_path) {
  if (!entry) return kErrNilDirectory;
  // The record belongs to the caller, who must release it.
  ElementInfo* e = ElementInfoPool::Get();
  if (full_path) {
    e->text = settings_.PrintedPath(entry->Path());
  } else {
    e->text.assign(entry->Name());
  }
  e->text.append(settings_.Separator);
  e->field_count = 0;
  e->Used = 0;
  FillSortKeys(e, *entry, key_maker_.get());
  return e;
}

Error ShortFormatter::PackElement(const FilePtr& entry, bool full_path, ElementBlock& block) {
  if (!entry) return kErrNilDirectory;
  // Working space of this thread, reused from entry to entry.
  thread_local std::string text;
  thread_local std::string collation;
  if (full_path) {
    text = settings_.PrintedPath(entry->Path());
  } else {
    text.assign(entry->Name());
  }
  text.append(settings_.Separator);
  char key[kSortKeyCapacity];
  std::size_t n = CopySortKey(*entry, key);
  // The buffer outlives the call and the key is appended, so the previous entry's key would
  // otherwise stay in front.
  collation.clear();
  if (key_maker_ != nullptr) key_maker_->AppendDerivedKey(std::string_view(key, n), &collation);
  block.AddRecord(text, std::string_view(key, n), collation, nullptr, 0, 0);
  return nullptr;
}

}  // namespace xoq::xoqlist::output
