/*
 * Renders an entry completely in ProcessElement, on the calling task, so that output of a list is
 * just a sort and a concatenation. Each failure returns before a record is taken from the pool,
 * which leaves the error paths nothing to release.
 */
#include "pkgs/xoqlist/output/json_format.h"

#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqlist/json.h"
#include "pkgs/xoqlist/output/element_lister.h"
#include "pkgs/xoqlist/output/element_pool.h"
#include "pkgs/xoqlist/output/owner_names.h"
#include "pkgs/xoqlist/output/output_errors.h"

namespace xoq::xoqlist::output {

void JsonFormatter::AppendElementsOutput(ElementList& list, std::string* out) {
  // The flag must match how ProcessElement filled the records: collation keys exist just when
  // key_maker_ is set.
  if (!settings_.DoNotSort) SortElements(list, *sorter_, key_maker_ != nullptr);
  for (const ElementInfo* e : list) out->append(e->Rendered());
}

void JsonFormatter::AppendElementOutput(ElementInfo* e, std::string* out) { out->append(e->Rendered()); }

Result<std::string> JsonFormatter::GetFormattedDirPath(const FilePtr&, const ElementList&, uint64_t) {
  return std::string();
}

Result<ElementInfo*> JsonFormatter::ProcessElement(const FilePtr& entry, bool) {
  if (!entry) return kErrNilDirectory;
  Result<AttributesPtr> attrs = entry->Attributes();
  if (!attrs.ok()) {
    PrintErrorf("error, {}\n", attrs.err);
    return attrs.err;
  }
  const FileAttributes& a = *attrs.value;
  OwnerNames names;
  if (Error err = LookUpOwner(lookup_.get(), owner_cache_id_, settings_.NumericUidGid, a, &names)) {
    PrintErrorf("error, {}\n", err);
    return err;
  }
  Json rec;
  // An entry without a parent is no error; Dirid then keeps its default.
  if (FilePtr parent = entry->Parent()) {
    Result<AttributesPtr> pattrs = parent->Attributes();
    if (!pattrs.ok()) {
      PrintErrorf("error getting parent file attributes, {}\n", pattrs.err);
      return pattrs.err;
    }
    rec.Dirid = pattrs.value->ID();
  }
  std::string path = settings_.PrintedPath(entry->Path());
  rec.Path = path;
  rec.Fileid = a.ID();
  rec.Filetype = FileType(a.Mode());
  rec.Mode = a.Mode() & kJsonModeMask;
  rec.Nlink = a.Nlink();
  rec.Uid = *names.owner;
  rec.Gid = *names.group;
  rec.Size = a.Size();
  rec.Atime = a.AccessTime().sec;
  rec.Mtime = a.ModTime().sec;
  rec.Ctime = a.ChangeTime().sec;

  ElementInfo* e = ElementInfoPool::Get();
  // A pooled record still holds its old text, and AppendJson adds to what is there.
  e->text.clear();
  AppendJson(rec, &e->text);
  // The separator is part of the rendered text, so the append loops add nothing between records.
  e->text.append(settings_.Separator);
  e->field_count = 0;
  e->Used = 0;
  // Comes last because the key bytes are appended to text behind the finished line.
  FillSortKeys(e, *entry, key_maker_.get());
  return e;
}

}  // namespace xoq::xoqlist::output
