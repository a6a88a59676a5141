/*
 * Turns each archive member into one text line and collects the lines per thread before they reach
 * standard output. Execute starts the walk; its callback formats an entry's header into the
 * thread's buffer, releases the entry and writes the buffer out at 64 KiB, and the end of each
 * batch writes the rest. Tasks share the width of the owner-to-size column, which is raised by
 * compare-and-swap without a lock.
 */
#include "pkgs/xoqarc/operations/list.h"

#include <fmt/format.h>

#include "pkgs/xoqarc/operations/unsafe_prefix.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqcore/display/local_time.h"
#include "pkgs/xoqcore/fs/attributes.h"

namespace xoq::xoqarc {

namespace {

// The lines of the walk batch this thread is formatting (a batch runs on
// one task from its first entry to its end).
thread_local std::string batchLines;

// Two digits of v (0..99) at p.
void TwoDigits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// The date as year-month-day hours:minutes in the local time zone. Written
// digit by digit: with --verbose this was most of a line's formatting.
void AppendDate(std::string* out, Timespec t) {
  LocalTimeFields f;
  if (!ToLocalTime(t.sec, &f)) {
    out->append("0000-00-00 00:00");
    return;
  }
  // Years outside four digits don't fit the fixed layout below, so they take the slower formatter,
  // which lets the field grow.
  if (f.year < 0 || f.year > 9999) {
    fmt::format_to(std::back_inserter(*out), "{:04}-{:02}-{:02} {:02}:{:02}", f.year, f.month + 1, f.mday, f.hour,
                   f.minute);
    return;
  }
  // The separators are already in place and only the digit pairs are overwritten. There is no
  // terminating zero, hence the append with an explicit size.
  char text[16] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', ' ', '0', '0', ':', '0', '0'};
  TwoDigits(text, f.year / 100);
  TwoDigits(text + 2, f.year % 100);
  // Months count from 0, so March arrives as 2 and is written "03".
  TwoDigits(text + 5, f.month + 1);
  TwoDigits(text + 8, f.mday);
  TwoDigits(text + 11, f.hour);
  TwoDigits(text + 14, f.minute);
  out->append(text, sizeof text);
}

}  // namespace

List::List(std::shared_ptr<XoqarcBase> base)
    : base_(std::move(base)),
      fileUtilities_(GetFileUtilities()),
      chunkPool_(static_cast<std::size_t>(base_->ChunkSize), kChunkPoolCapacity) {}

std::string List::FormatLine(const Header& h) {
  std::string line;
  AppendLine(h, &line);
  return line;
}

namespace {

// The name shown for a stored name: its rest after the unsafe prefix, whose
// removal is reported (once per distinct prefix).
std::string_view ShownName(std::string_view stored, PrefixKind kind) {
  // The result is a view into stored, so the caller's string must outlive it. "/etc/passwd" gives
  // "etc/passwd"; "/" leaves nothing and is shown as ".".
  const UnsafePrefixCut cut = CutUnsafePrefix(stored);
  if (cut.prefixEnd == 0) return stored;
  PrintUnsafePrefixMessage(stored.substr(0, cut.prefixEnd), kind);
  std::string_view rest = stored.substr(cut.restBegin);
  return rest.empty() ? std::string_view(".") : rest;
}

}  // namespace

void List::AppendLine(const Header& h, std::string* out) {
  const std::string stored = h.Name();
  const std::string_view name = ShownName(stored, PrefixKind::kMemberNames);
  const TypeFlag type = h.Type();
  std::string link;
  std::string_view target;
  if (type == TypeLink) {
    link = h.Linkname();
    target = ShownName(link, PrefixKind::kHardLinkTargets);
  }
  // Patterns are matched against the stored name, prefix included. The names were cut before this
  // test, so an excluded member can still cause a prefix notice.
  if (base_->IsExcluded(stored)) return;
  if (!base_->Verbose) {
    out->append(name);
    out->push_back('\n');
    return;
  }

  std::string mode = FileModeToString(h.Mode());
  if (type == TypeLink) mode[0] = 'h';
  std::string owner, group;
  if (base_->Numeric) {
    owner = fmt::format_int(h.UID()).str();
    group = fmt::format_int(h.GID()).str();
  } else {
    owner = h.Uname();
    group = h.Gname();
    if (owner.empty()) owner = fmt::format_int(h.UID()).str();
    if (group.empty()) group = fmt::format_int(h.GID()).str();
  }
  std::string size;
  if (type == TypeChar || type == TypeBlock) {
    const fmt::format_int major(h.DevMajor());
    // Major 8 gets six spaces, giving "      8,1" with minor 1. A major of more than seven digits
    // makes pad negative, which must not reach assign as a huge unsigned count.
    const int pad = 7 - static_cast<int>(major.size());
    size.assign(pad > 0 ? pad : 0, ' ');
    size.append(major.data(), major.size());
    size.push_back(',');
    const fmt::format_int minor(h.DevMinor());
    size.append(minor.data(), minor.size());
  } else {
    size = fileUtilities_->FileSize(h.Size(), false);
  }
  // The 2 stands for the slash and the space before the size. For root/root and size 0, n is
  // 4+4+1+2 = 11, so a width of 19 gives a fill of 8.
  const uint64_t n = owner.size() + group.size() + size.size() + 2;
  uint64_t width = ugsWidth_.load();
  std::size_t fill = 0;
  for (;;) {
    if (width >= n) {
      fill = width - n;
      break;
    }
    // A failed exchange reloads width, so a larger value stored by another task ends the loop with
    // a fill; on success this line is the widest and needs none.
    if (ugsWidth_.compare_exchange_weak(width, n)) break;
  }
  out->append(mode);
  out->push_back(' ');
  out->append(owner);
  out->push_back('/');
  out->append(group);
  out->append(fill, ' ');
  out->push_back(' ');
  out->append(size);
  out->push_back(' ');
  AppendDate(out, h.ModTime());
  out->push_back(' ');
  out->append(name);
  if (type == TypeSymLink) {
    out->append(" -> ");
    out->append(h.Linkname());
  } else if (type == TypeLink) {
    out->append(" link to ");
    out->append(target);
  }
  out->push_back('\n');
}

void List::processBatch(Entry* entry) {
  AppendLine(*entry->GetHeader(), &batchLines);
  // The header is read before this call; the entry must not be touched after it.
  entry->Release();
  if (batchLines.size() >= 65536) flushLines();
}

void List::flushLines() {
  if (batchLines.empty()) return;
  Stdout().Write(batchLines);
  batchLines.clear();
}

Error List::Execute() {
  WalkOptions walk;
  walk.batch = kWalkBatch;
  // This must run on the thread that formatted the batch, because the buffer is thread-local.
  walk.batch_end = [this] { flushLines(); };
  Error err = base_->walkArchive(
      base_->ArchivePath, [](Entry*) {}, [this](Entry* e) { processBatch(e); }, false, &chunkPool_, walk);
  if (err) base_->SetWriteExitedWithFailureMessage();
  // Every line is out before the run's closing lines.
  Stdout().Flush();
  return err;
}

}  // namespace xoq::xoqarc
