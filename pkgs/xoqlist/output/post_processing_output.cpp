#include "pkgs/xoqlist/output/post_processing_output.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq::xoqlist::output {

namespace {

// The operating-system path error err itself is (not one wrapped in
// another error), or null.
const OsError* ShallowPathError(const Error& err) {
  auto* os = dynamic_cast<const OsError*>(err.get());
  return os != nullptr && os->kind() == OsError::Kind::kPath ? os : nullptr;
}

}  // namespace

PostProcessing::PostProcessing(std::shared_ptr<Formatter> formatter, std::size_t write_piece)
    : formatter_(std::move(formatter)), settings_(formatter_->GetSettings()), write_piece_(write_piece) {}

PostProcessing::~PostProcessing() { WaitForOutput(); }

namespace {

// The block a batch packs its records into before splicing them into its
// directory's block: one per thread, its buffer reused from batch to batch.
ElementBlock& BatchBlock() {
  thread_local ElementBlock block;
  return block;
}

// The text of a block on its way out, reused from block to block.
std::string& RenderBuffer() {
  thread_local std::string text;
  return text;
}

}  // namespace

void PostProcessing::ProcessDirElements(const FileBatch& batch, const FilePtr& parent) {
  const bool full_path = settings_.PrintElementFullPath || parent == nullptr;
  ElementBlock& packed = BatchBlock();
  for (const FilePtr& entry : batch) {
    if (!IsListed(settings_, entry->Name())) continue;
    // The record lives on packed in the block; none stays taken from the
    // pool, so a few records per thread serve a whole run.
    if (Error err = formatter_->PackElement(entry, full_path, packed)) {
      if (const OsError* pe = ShallowPathError(err)) {
        PrintError(fmt::format("xoqlist: cannot access '{}': {}\n", entry->Path(), ErrnoText(pe->errnum())));
        RecordFailure(2);
      } else {
        RecordFailure(1);
      }
    }
  }
  if (packed.Empty()) return;
  // Two batches of one directory arriving together share one list.
  ListPtr list;
  if (std::optional<ListPtr> found = elements_by_dir_.Get(parent)) {
    list = std::move(*found);
  } else {
    list = elements_by_dir_.PutIfAbsent(parent, std::make_shared<MutexedList>());
  }
  std::lock_guard<std::mutex> lock(list->m);
  list->l.Splice(packed);
}

void PostProcessing::ProcessDirErrorMessage(const std::string& path, const Error& err) {
  std::lock_guard<std::mutex> lock(errors_mu_);
  errors_by_dir_[path].push_back(err);
}

std::vector<Error> PostProcessing::TakeErrors(const FilePtr& dir) {
  std::lock_guard<std::mutex> lock(errors_mu_);
  // Most runs record no error: then no path is built for the look-up.
  if (errors_by_dir_.empty()) return {};
  auto it = errors_by_dir_.find(dir->Path());
  if (it == errors_by_dir_.end()) return {};
  std::vector<Error> out = std::move(it->second);
  errors_by_dir_.erase(it);
  return out;
}

std::string PostProcessing::RenderDots(const FilePtr& dir, uint64_t* used) {
  std::string text;
  for (const char* name : {".", ".."}) {
    Result<FilePtr> dot = dir->Lookup(name);
    if (dot.err) {
      PrintError(fmt::format("error looking up {}/{}\n", dir->Path(), name));
      RecordFailure(1);
      continue;
    }
    Result<ElementInfo*> r = formatter_->ProcessElement(dot.value, settings_.PrintElementFullPath);
    if (r.err) {
      if (const OsError* pe = ShallowPathError(r.err)) {
        RecordFailure(2);
        PrintError(fmt::format("xoqlist: cannot access '{}': {}\n", dot.value->Path(), ErrnoText(pe->errnum())));
      } else {
        RecordFailure(1);
      }
      if (r.value != nullptr) r.value->Release();
      continue;
    }
    Result<AttributesPtr> attrs = dot.value->Attributes();
    if (attrs.err) {
      PrintError(fmt::format("xoqlist: cannot get attributes {}: {}\n", dot.value->Path(), ErrorText(attrs.err)));
      RecordFailure(1);
    } else {
      *used += attrs.value->Used();
    }
    formatter_->AppendElementOutput(r.value, &text);
    r.value->Release();
  }
  return text;
}

void PostProcessing::CompleteDirProcessing(const FilePtr& dir) {
  ListPtr list;
  if (std::optional<ListPtr> found = elements_by_dir_.Get(dir)) {
    list = std::move(*found);
    elements_by_dir_.Erase(dir);
  }
  std::vector<Error> errors;
  if (dir != nullptr) errors = TakeErrors(dir);
  // A block of a few lines, with no dot entries to look up, costs less to
  // write here than to hand over (a wake-up of a pooled worker), unless
  // blocks handed over are being written: then this one could wait long
  // for the output lock.
  const bool dots = dir != nullptr && settings_.IncludeDot && !settings_.AlmostAll;
  if (!dots && (!list || list->l.Size() <= kInlineRecords) && pending_.load(std::memory_order_acquire) == 0) {
    WriteGroup(dir, std::move(list), std::move(errors));
    return;
  }
  // The unit is taken before the group is handed over; when none is free
  // the caller writes the group itself, so no task ever waits for a unit
  // held by a group that may still be queued.
  if (pending_.fetch_add(1, std::memory_order_acq_rel) >= kMaxPendingBlocks) {
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    WriteGroup(dir, std::move(list), std::move(errors));
    return;
  }
  pending_wg_.Add(1);
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(groups_mu_);
    groups_.push_back(Group{dir, std::move(list), std::move(errors)});
    // A running writer takes the next group when it is done with its own;
    // another one starts only when the groups waiting outnumber them.
    if (writers_ < kMaxWriters && groups_.size() > static_cast<std::size_t>(writers_)) {
      ++writers_;
      start = true;
    }
  }
  if (start) {
    pending_wg_.Add(1);  // the writer's own: the service outlives it
    Spawn([this] { DrainGroups(); });
  }
}

void PostProcessing::DrainGroups() {
  for (;;) {
    Group g;
    bool got;
    {
      std::lock_guard<std::mutex> lock(groups_mu_);
      got = !groups_.empty();
      if (got) {
        g = std::move(groups_.front());
        groups_.pop_front();
      } else {
        --writers_;
      }
    }
    // The writer's own unit goes back last: once it is back, nothing of
    // this service is touched any more.
    if (!got) {
      pending_wg_.Done();
      return;
    }
    WriteGroup(g.dir, std::move(g.list), std::move(g.errors));
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    pending_wg_.Done();
  }
}

void PostProcessing::WaitForOutput() { pending_wg_.Wait(); }

void PostProcessing::WriteGroup(const FilePtr& dir, ListPtr list, std::vector<Error> errors) {
  ElementBlock none;
  ElementBlock& entries = list ? list->l : none;
  std::string& text = RenderBuffer();
  text.clear();
  uint64_t dots_used = 0;
  std::string dots;
  if (dir != nullptr && settings_.IncludeDot && !settings_.AlmostAll) dots = RenderDots(dir, &dots_used);
  const GroupKind kind = dir != nullptr ? GroupKind::kDirectory : GroupKind::kFiles;
  if (dir != nullptr) {
    // The block's used bytes stand for its records' in the total.
    Result<std::string> header = formatter_->GetFormattedDirPath(dir, ElementList(), dots_used + entries.Used());
    if (header.err) {
      RecordFailure(1);
    } else {
      text.append(header.value);
    }
  }
  text += dots;
  formatter_->SortBlock(entries);
  bool more = formatter_->AppendBlockLines(entries, write_piece_, &text);

  std::string error_lines;
  for (const Error& e : errors) {
    error_lines += ErrorText(e);
    error_lines += '\n';
  }
  {
    std::lock_guard<std::mutex> lock(output_mu_);
    const bool separate =
        last_kind_ == GroupKind::kDirectory || (last_kind_ == GroupKind::kFiles && kind == GroupKind::kDirectory);
    {
      BufferedWriter& out = Stdout();
      std::lock_guard<std::mutex> out_lock(out.mutex());
      if (separate) out.WriteLocked(formatter_->GetGroupsSeparator());
      out.WriteLocked(text);
      // A block too large to render ahead goes out piece by piece, still
      // under both locks: nothing comes between its pieces.
      while (more) {
        text.clear();
        more = formatter_->AppendBlockLines(entries, write_piece_, &text);
        out.WriteLocked(text);
      }
    }
    if (!error_lines.empty()) PrintError(error_lines);
    last_kind_ = kind;
  }
  entries.Clear();
  // A buffer that served a huge block is not kept for the small ones.
  if (text.capacity() > 2 * kWritePiece) std::string().swap(text);
}

}  // namespace xoq::xoqlist::output
