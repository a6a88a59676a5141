/*
 * Turns entries into seven-column records and renders those records as lines of a long listing.
 * ProcessElement gathers attributes, owner names, date, link target and size, and StoreFields
 * packs the texts back to back into one string with end offsets, character counts and widths.
 * AppendElementsOutput sorts a list, widens its columns to the largest width found and lets
 * AppendLine do the padding. The total in GetFormattedDirPath sums the records' Used, so a
 * directory's entries have to be processed before its header is made.
 */
#include "pkgs/xoqlist/output/long_format.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqlist/output/element_lister.h"
#include "pkgs/xoqlist/output/element_pool.h"
#include "pkgs/xoqlist/output/output_errors.h"

namespace xoq::xoqlist::output {

namespace {

// The values index the texts, end, chars, width and kFixedWidths arrays, so their order is the
// column order.
enum Field { kMode = 0, kLinks, kOwner, kGroup, kSize, kDate, kName };

// An attribute read refused for lack of permission on the entry's path.
bool IsPathPermissionDenied(const Error& err) {
  const auto* os = dynamic_cast<const OsError*>(err.get());
  return os != nullptr && os->kind() == OsError::Kind::kPath && os->errnum() == EACCES;
}

// Wider than the check above: it also accepts EACCES buried in a wrapped error and the
// kErrPermissionDenied sentinel. An empty error gives false.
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
  const LongFormatterEntries& f = e.fields;
  const int n = e.field_count;
  // The end offsets are cumulative, so the last one is the byte length of all texts together; n -
  // 1 counts the joining spaces.
  std::size_t len = separator.size() + (n > 0 ? n - 1 : 0) + (n > 0 ? f.end[n - 1] : 0);
  for (int i = 0; i < n; ++i) {
    if (f.width[i] > f.chars[i]) len += static_cast<std::size_t>(f.width[i] - f.chars[i]);
  }
  std::size_t at = out->size();
  out->resize(at + len);
  // Taken after the resize, which may move the buffer.
  char* p = out->data() + at;
  for (int i = 0; i < n; ++i) {
    if (i > 0) *p++ = ' ';
    // Padding goes before the text: "12" in a column of width 4 gets two spaces. A text wider than
    // its column gets none and is written whole.
    if (f.width[i] > f.chars[i]) {
      std::size_t pad = static_cast<std::size_t>(f.width[i] - f.chars[i]);
      std::memset(p, ' ', pad);
      p += pad;
    }
    std::string_view text = e.Field(i);
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  std::memcpy(p, separator.data(), separator.size());
}

// Lays the seven texts into the record, one after another, with their
// widths: with adaptive widths each of the first six fields as wide as its
// text and the name 0, else the fixed widths. The character count is kept
// for rendering either way (the name's is never needed: its width is 0).
void StoreFields(ElementInfo* e, const std::string_view (&texts)[kLongFields], bool adaptive) {
  e->text.clear();
  for (int i = 0; i < kLongFields; ++i) {
    e->text.append(texts[i]);
    e->fields.end[i] = static_cast<uint32_t>(e->text.size());
    // Code points, not bytes, since padding has to line up on screen: a two-byte letter such as
    // "ü" counts once.
    int chars = i == kName ? 0 : CountCodePoints(texts[i]);
    e->fields.chars[i] = chars;
    e->fields.width[i] = adaptive ? (i == kName ? 0 : chars) : kFixedWidths[i];
  }
  e->field_count = kLongFields;
}

}  // namespace

Result<ElementInfo*> LongFormatter::ProcessElement(const FilePtr& entry, bool full_path) {
  if (!entry) return kErrNilDirectory;
  std::string printed;
  std::string_view name;
  // The name is a view, so printed is declared outside this block to keep the full path alive
  // until StoreFields copies it.
  if (full_path) {
    printed = settings_.PrintedPath(entry->Path());
    name = printed;
  } else {
    name = entry->Name();
  }
  auto fail = [](const Error& err) -> Result<ElementInfo*> {
    PrintErrorf("error, {}\n", err);
    return err;
  };

  Result<AttributesPtr> attrs = entry->Attributes();
  if (!attrs.ok()) {
    if (IsPathPermissionDenied(attrs.err)) {
      // The date decides between the two outcomes. If it can be read, or fails for another reason,
      // the entry is an ordinary failure and gets a message.
      Result<std::string> date = files_->FileDate(*entry);
      if (IsPermissionDenied(date.err)) {
        // Not printed by the services: they report the entry themselves.
        std::string mode = std::string(KindLetter(entry->Type())) + "?????????";
        // The date's value is used although its error is set: the service supplies the placeholder
        // text to show.
        const std::string_view texts[kLongFields] = {mode, "?", "?", "?", "?", date.value, name};
        ElementInfo* e = ElementInfoPool::Get();
        StoreFields(e, texts, settings_.AdaptiveColumnsWidth);
        // Nothing is known of the size, so the entry adds nothing to the total.
        e->Used = 0;
        FillSortKeys(e, *entry, key_maker_.get());
        // Record and error travel together, so a caller has a record to release even though the
        // result is not ok.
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
  Result<std::string> date = files_->FileDate(*entry);
  if (!date.ok()) return fail(date.err);

  std::string name_and_target;
  if (settings_.ReadLinks && entry->Type() == XOQType::kSymlink) {
    Result<std::string> target = entry->ReadLink();
    if (!target.ok()) return fail(target.err);
    // The 4 is the length of " -> ".
    name_and_target.reserve(name.size() + 4 + target.value.size());
    name_and_target.append(name).append(" -> ").append(target.value);
    // Reassigned only after the old name has been copied into the new string, which also outlives
    // the view.
    name = name_and_target;
  }

  std::string mode = FileModeToString(a.Mode());
  // Room enough for a 64-bit count, which takes at most 20 characters.
  char links[24];
  char* links_end = fmt::format_to(links, "{}", a.Nlink());
  std::string size = files_->FileSize(a.Size(), settings_.HumanReadable);
  // These views point at locals and at the looked-up names; StoreFields copies the bytes before
  // any of them goes away.
  const std::string_view texts[kLongFields] = {
      mode, std::string_view(links, links_end - links), *names.owner, *names.group, size, date.value, name};
  ElementInfo* e = ElementInfoPool::Get();
  StoreFields(e, texts, settings_.AdaptiveColumnsWidth);
  e->Used = a.Used();
  FillSortKeys(e, *entry, key_maker_.get());
  return e;
}

void LongFormatter::AppendElementsOutput(ElementList& list, std::string* out) {
  // The first record speaks for the list: if it has no fields, nothing is rendered.
  if (list.empty() || list.front()->field_count == 0) return;
  if (!settings_.DoNotSort) SortElements(list, *sorter_, key_maker_ != nullptr);
  const int columns = list.front()->field_count;
  int32_t widths[kLongFields] = {};
  for (const ElementInfo* e : list) {
    // With fixed widths the records already agree, so the maximum changes nothing; with adaptive
    // widths, sizes "12" and "4096" give a column of 4.
    for (int i = 0; i < columns && i < e->field_count; ++i) widths[i] = std::max(widths[i], e->fields.width[i]);
  }
  std::size_t estimate = 0;
  for (ElementInfo* e : list) {
    // The common width is stored in the records themselves and replaces their own, which
    // AppendLine then reads.
    for (int i = 0; i < columns && i < e->field_count; ++i) e->fields.width[i] = widths[i];
    estimate += e->text.size() + 16;
  }
  // Guesses that about half of each column is padding. A wrong guess costs only memory or a
  // reallocation, as AppendLine sizes the string exactly.
  for (int i = 0; i < columns; ++i) estimate += list.size() * static_cast<std::size_t>(widths[i]) / 2;
  out->reserve(out->size() + estimate);
  for (const ElementInfo* e : list) AppendLine(*e, settings_.Separator, out);
}

// Uses the widths the record holds at this moment, with no look at other records.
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
    // Blocks are rounded up once, on the sum: 1536 bytes in blocks of 1024 make 1.5, so 2.
    if (!settings_.HumanReadable) {
      // A block size of 0 has no quotient: count bytes.
      double blocks = std::ceil(static_cast<double>(total) /
                                static_cast<double>(settings_.BlockSize == 0 ? 1 : settings_.BlockSize));
      // The limit as a double is 2^64, which uint64_t cannot hold; converting such a value would
      // be undefined, so it is capped first.
      total = blocks >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(blocks);
    }
    header.append("total ");
    header.append(files_->FileSize(total, settings_.HumanReadable));
    header.append(settings_.Separator);
  }
  return header;
}

}  // namespace xoq::xoqlist::output
