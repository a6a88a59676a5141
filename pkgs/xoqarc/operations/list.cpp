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

std::string FormatDate(Timespec t) {
  LocalTimeFields f;
  if (!ToLocalTime(t.sec, &f)) return "0000-00-00 00:00";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", f.year, f.month + 1, f.mday, f.hour, f.minute);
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
    owner = fmt::format("{}", h.UID());
    group = fmt::format("{}", h.GID());
  } else {
    owner = h.Uname();
    group = h.Gname();
    if (owner.empty()) owner = fmt::format("{}", h.UID());
    if (group.empty()) group = fmt::format("{}", h.GID());
  }
  std::string size;
  if (type == TypeChar || type == TypeBlock) {
    const std::string major = fmt::format("{}", h.DevMajor());
    const int pad = 7 - static_cast<int>(major.size());
    size = std::string(pad > 0 ? pad : 0, ' ') + major + "," + fmt::format("{}", h.DevMinor());
  } else {
    size = fileUtilities_->FileSize(h.Size(), false);
  }
  const uint64_t n = owner.size() + group.size() + size.size() + 2;
  uint64_t width = ugsWidth_.load();
  std::size_t fill = 0;
  for (;;) {
    if (width >= n) {
      fill = width - n;
      break;
    }
    if (ugsWidth_.compare_exchange_weak(width, n)) break;
  }
  fmt::format_to(std::back_inserter(*out), "{} {}/{}{:{}} {} {} {}", mode, owner, group, "", fill, size,
                 FormatDate(h.ModTime()), name);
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
  walk.batch_end = [this] { flushLines(); };
  Error err = base_->walkArchive(
      base_->ArchivePath, [](Entry*) {}, [this](Entry* e) { processBatch(e); }, false, &chunkPool_, walk);
  if (err) base_->SetWriteExitedWithFailureMessage();
  // Every line is out before the run's closing lines.
  Stdout().Flush();
  return err;
}

}  // namespace xoq::xoqarc
