#include "pkgs/xoqlist/output/long_format.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/errors.h"
#include "pkgs/xoqcore/file_utilities.h"
#include "pkgs/xoqlist/output/element_lister.h"
#include "pkgs/xoqlist/output/element_pool.h"
#include "pkgs/xoqlist/output/output_errors.h"

namespace xoq::xoqlist::output {

namespace {

enum Field { kMode = 0, kLinks, kOwner, kGroup, kSize, kDate, kName };

// An attribute read refused for lack of permission on the entry's path.
bool IsPathPermissionDenied(const Error& err) {
  const auto* os = dynamic_cast<const OsError*>(err.get());
  return os != nullptr && os->kind() == OsError::Kind::kPath && os->errnum() == EACCES;
}

bool IsPermissionDenied(const Error& err) {
  return err && (DeepErrno(err) == EACCES || Is(err, kErrPermissionDenied));
}

const char* KindLetter(XOQType t) {
  switch (t) {
    case XOQType::kRegular: return "-";
    case XOQType::kDirectory: return "d";
    case XOQType::kBlock: return "b";
    case XOQType::kCharacter: return "c";
    case XOQType::kSymlink: return "l";
    case XOQType::kSocket: return "s";
    case XOQType::kNamedPipe: return "p";
  }
  return "?";
}

// Writes the line into out in one resize and a few copies: this runs once
// per listed entry on the task that completes directories.
void AppendLine(const ElementInfo& e, const std::string& separator, std::string* out) {
  std::size_t len = separator.size() + (e.field_count > 0 ? e.field_count - 1 : 0);
  for (int i = 0; i < e.field_count; ++i) {
    const LongFormatterEntry& f = e.fields[i];
    len += f.contents.size();
    if (f.width > f.chars) len += static_cast<std::size_t>(f.width - f.chars);
  }
  std::size_t at = out->size();
  out->resize(at + len);
  char* p = out->data() + at;
  for (int i = 0; i < e.field_count; ++i) {
    const LongFormatterEntry& f = e.fields[i];
    if (i > 0) *p++ = ' ';
    if (f.width > f.chars) {
      std::size_t pad = static_cast<std::size_t>(f.width - f.chars);
      std::memset(p, ' ', pad);
      p += pad;
    }
    std::memcpy(p, f.contents.data(), f.contents.size());
    p += f.contents.size();
  }
  std::memcpy(p, separator.data(), separator.size());
}

}  // namespace

// Sets the widths of a freshly filled record: with adaptive widths each of
// the first six fields as wide as its text and the name 0, else the fixed
// widths. The code-point count is kept for rendering either way.
static void FormatFields(ElementInfo* e, bool adaptive) {
  for (int i = 0; i < kLongFields; ++i) {
    LongFormatterEntry& f = e->fields[i];
    f.chars = i == kName ? 0 : CountCodePoints(f.contents);
    f.width = adaptive ? (i == kName ? 0 : f.chars) : kFixedWidths[i];
  }
  e->field_count = kLongFields;
}

Result<ElementInfo*> LongFormatter::ProcessElement(const FilePtr& entry, bool full_path) {
  if (!entry) return kErrNilDirectory;
  ElementInfo* e = ElementInfoPool::Get();
  std::string& name = e->fields[kName].contents;
  if (full_path) {
    name = settings_.PrintedPath(entry->Path());
  } else {
    name.assign(entry->Name());
  }
  auto fail = [&](const Error& err) -> Result<ElementInfo*> {
    PrintErrorf("error, {}\n", err);
    ElementInfoPool::Put(e);
    return err;
  };

  Result<AttributesPtr> attrs = entry->Attributes();
  if (!attrs.ok()) {
    if (IsPathPermissionDenied(attrs.err)) {
      Result<std::string> date = files_->FileDate(*entry);
      if (IsPermissionDenied(date.err)) {
        // Not printed by the services: they report the entry themselves.
        e->fields[kMode].contents.assign(KindLetter(entry->Type())).append("?????????");
        for (int i : {kLinks, kOwner, kGroup, kSize}) e->fields[i].contents.assign("?");
        e->fields[kDate].contents = std::move(date.value);
        FormatFields(e, settings_.AdaptiveColumnsWidth);
        e->Used = 0;
        FillSortKeys(e, *entry, key_maker_.get());
        return Result<ElementInfo*>(e, attrs.err);
      }
    }
    return fail(attrs.err);
  }
  const FileAttributes& a = *attrs.value;

  OwnerNames names;
  if (Error err = LookUpOwner(lookup_.get(), owner_cache_id_, settings_.NumericUidGid, a, &names)) {
    return fail(err);
  }
  e->fields[kOwner].contents.assign(*names.owner);
  e->fields[kGroup].contents.assign(*names.group);

  Result<std::string> date = files_->FileDate(*entry);
  if (!date.ok()) return fail(date.err);
  e->fields[kDate].contents = std::move(date.value);

  if (settings_.ReadLinks && entry->Type() == XOQType::kSymlink) {
    Result<std::string> target = entry->ReadLink();
    if (!target.ok()) return fail(target.err);
    name.append(" -> ").append(target.value);
  }

  e->fields[kMode].contents = FileModeToString(a.Mode());
  char buf[24];
  char* end = fmt::format_to(buf, "{}", a.Nlink());
  e->fields[kLinks].contents.assign(buf, end - buf);
  e->fields[kSize].contents = files_->FileSize(a.Size(), settings_.HumanReadable);
  FormatFields(e, settings_.AdaptiveColumnsWidth);
  e->Used = a.Used();
  FillSortKeys(e, *entry, key_maker_.get());
  return e;
}

void LongFormatter::AppendElementsOutput(ElementList& list, std::string* out) {
  if (list.empty() || list.front()->field_count == 0) return;
  if (!settings_.DoNotSort) SortElements(list, *sorter_, key_maker_ != nullptr);
  const int columns = list.front()->field_count;
  int widths[kLongFields] = {};
  for (const ElementInfo* e : list) {
    for (int i = 0; i < columns && i < e->field_count; ++i) widths[i] = std::max(widths[i], e->fields[i].width);
  }
  std::size_t estimate = 0;
  for (ElementInfo* e : list) {
    for (int i = 0; i < columns && i < e->field_count; ++i) e->fields[i].width = widths[i];
    estimate += e->fields[kName].contents.size() + 64;
  }
  out->reserve(out->size() + estimate);
  for (const ElementInfo* e : list) AppendLine(*e, settings_.Separator, out);
}

void LongFormatter::AppendElementOutput(ElementInfo* e, std::string* out) {
  if (e->field_count == 0) return;
  AppendLine(*e, settings_.Separator, out);
}

Result<std::string> LongFormatter::GetFormattedDirPath(const FilePtr& dir, const ElementList& list,
                                                       uint64_t used_bytes) {
  if (!dir) return kErrNilDirectory;
  std::string header;
  if (settings_.PrintDirPath) {
    header = settings_.PrintedPath(dir->Path());
    header.push_back(':');
    header.append(settings_.Separator);
  }
  if (settings_.PrintTotalSize) {
    uint64_t total = used_bytes;
    for (const ElementInfo* e : list) total += e->Used;
    if (!settings_.HumanReadable) {
      // A block size of 0 has no quotient: count bytes.
      double blocks = std::ceil(static_cast<double>(total) /
                                static_cast<double>(settings_.BlockSize == 0 ? 1 : settings_.BlockSize));
      total = blocks >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(blocks);
    }
    header.append("total ");
    header.append(files_->FileSize(total, settings_.HumanReadable));
    header.append(settings_.Separator);
  }
  return header;
}

}  // namespace xoq::xoqlist::output
