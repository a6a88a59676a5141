#include "pkgs/xoqcore/walk/walker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "pkgs/xoqcore/fs/buffered_cursor.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/mailbox.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/frame/performance_settings.h"

namespace xoq {

namespace {

// Blocking errors reported in one walk before it gives up.
constexpr int kMaxBlockingErrors = 3;

// Below this recent cost of processing one batch, handing a batch to a task
// of its own costs more than it gains, and the reader processes it itself.
std::atomic<int64_t> g_inline_batch_ns{kDefaultInlineBatchNanos};

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One directory of the walk.
//
// The reader of a directory is resumable: it never waits for a batch unit.
// When all units are taken (or, at the end, while any batch is in flight) it
// parks, and the batch task that frees the unit it needs carries it on.
// Exactly one task runs the reader at a time; the hand-over goes through mu.
struct Dir {
  enum class Park { kNone, kWaitUnit, kWaitAll };

  Dir(FilePtr f, std::shared_ptr<Dir> p, bool child_of_root)
      : parent(std::move(p)), file(std::move(f)), immediate_child_of_root(child_of_root) {}

  // Set by its creator; read and cleared by the loop only.
  std::shared_ptr<Dir> parent;
  FilePtr file;
  // Subdirectories accepted for descent: bumped by batch tasks (queue
  // strategy) or the loop (iterator strategy); the loop reads it only once
  // the directory's own processing is complete.
  std::atomic<uint32_t> subdirs_queued{0};
  // Loop only.
  uint32_t subdirs_completed = 0;
  bool processing_complete = false;
  bool subdirs_added_to_queue = false;
  const bool immediate_child_of_root;
  bool is_root = false;

  // Batch units in flight and the reader's parking state.
  std::mutex mu;
  int inflight = 0;
  Park park = Park::kNone;

  // Reader-only state.
  bool opened = false;
  ReadDirIterPtr iter;
  FileBatch pending;  // a batch read but not yet handed out
  bool pending_is_last = false;
  Error read_err;
};
using DirPtr = std::shared_ptr<Dir>;

// An event of the loop's one mailbox. (One plain record rather than a
// variant: GCC 12 warns falsely about moving variants of shared pointers.)
struct Event {
  enum class Kind {
    kProcessed,      // dir's own entries are done (err set when they failed)
    kSubtreeDone,    // dir and everything below it is done
    kDiscovered,     // dirs: subdirectories found in one batch, in batch order
    kSecondReading,  // iterator strategy: cursor is dir's second reading
  };
  Kind kind;
  DirPtr dir;
  Error err;
  std::vector<DirPtr> dirs;
  ReadDirIterPtr cursor;
};

Event Processed(DirPtr d, Error err) {
  return Event{Event::Kind::kProcessed, std::move(d), std::move(err), {}, nullptr};
}
Event SubtreeDone(DirPtr d) { return Event{Event::Kind::kSubtreeDone, std::move(d), nullptr, {}, nullptr}; }
Event Discovered(std::vector<DirPtr> dirs) {
  return Event{Event::Kind::kDiscovered, nullptr, nullptr, std::move(dirs), nullptr};
}
Event SecondReading(DirPtr d, ReadDirIterPtr c) {
  return Event{Event::Kind::kSecondReading, std::move(d), nullptr, {}, std::move(c)};
}

// What the tasks of one walk share. Tasks hold it, so it outlives a Walk
// that returned early.
struct Shared {
  int64_t batch_size = 1;
  int max_batches = 1;
  WalkerStrategy strategy = kWalkerStrategyQueue;
  bool track_parents = false;
  bool wait_for_subdirs = true;
  DescendPredicate descend;
  ProcessBatchFunc process_batch;
  DirectoryCompletionFunc completion;
  ProcessBatchErrorFunc batch_error;

  Mailbox<Event> mailbox;
  // Recent cost of processing one batch (a moving average); -1 until known.
  std::atomic<int64_t> batch_nanos{-1};
  int64_t inline_batch_ns = 0;
  // Every batch is processed by its reader (SetProcessBatchesOnReader).
  bool batches_on_reader = false;
  bool inode_order = false;  // asked of every directory's first reading

  // Callbacks on walker tasks run between Enter and Leave; Stop waits for
  // those running and lets none start afterwards. Every batch enters and
  // leaves, on many tasks at once, so these two touch one atomic counter
  // only: a task that enters counts itself in and then looks at the flag,
  // Stop sets the flag and then looks at the count (both sequentially
  // consistent), so either the task sees the flag and backs out or Stop
  // sees the task and waits for it. Only a task leaving after Stop began
  // takes the lock, to wake it.
  bool Enter() {
    active.fetch_add(1);
    if (!stopped_flag.load()) return true;
    Leave();
    return false;
  }
  void Leave() {
    if (active.fetch_sub(1) == 1 && stopped_flag.load()) {
      std::lock_guard<std::mutex> lock(guard_mu);
      guard_cv.notify_all();
    }
  }
  void Stop() {
    std::unique_lock<std::mutex> lock(guard_mu);
    stopped_flag.store(true);
    guard_cv.wait(lock, [&] { return active.load() == 0; });
  }
  // A hint for readers to stop early; Enter is the authority.
  bool Stopped() const { return stopped_flag.load(std::memory_order_relaxed); }

  std::mutex guard_mu;
  std::condition_variable guard_cv;
  std::atomic<int> active{0};
  std::atomic<bool> stopped_flag{false};
};
using SharedPtr = std::shared_ptr<Shared>;

void RunReader(const SharedPtr& s, const DirPtr& d);

// The end of a directory's reading with all its batches done.
void CompleteDirectoryWalk(const SharedPtr& s, const DirPtr& d) {
  if (s->strategy == kWalkerStrategyQueue) {
    s->mailbox.Post(Processed(d, nullptr));
    return;
  }
  Result<ReadDirIterPtr> r = d->file->ReadDirectory();
  if (r.err) {
    s->mailbox.Post(Processed(d, r.err));
    return;
  }
  ReadDirIterPtr cursor = NewBufferedCursor(std::move(r.value));
  // Posted under the guard, so that a walk that ended meanwhile cannot leave
  // this cursor unclosed in its mailbox.
  if (!s->Enter()) {
    cursor->Close();
    return;
  }
  s->mailbox.Post(SecondReading(d, std::move(cursor)));
  s->Leave();
}

// The work of one batch: the batch callback, then (queue strategy) the
// subdirectories of the batch offered to the predicate on this same task.
// The discovered list is posted before the unit is given back, so it reaches
// the loop before the directory's processing completion.
void ProcessBatch(const SharedPtr& s, const DirPtr& d, const FileBatch& batch) {
  if (!s->Enter()) return;
  int64_t start = NowNanos();
  s->process_batch(batch);
  std::vector<DirPtr> found;
  if (s->strategy == kWalkerStrategyQueue) {
    for (const FilePtr& f : batch) {
      if (f->Type() != XOQType::kDirectory || !s->descend(f)) continue;
      d->subdirs_queued.fetch_add(1, std::memory_order_relaxed);
      found.push_back(std::make_shared<Dir>(f, s->track_parents ? d : nullptr, d->is_root));
    }
  }
  int64_t took = NowNanos() - start;
  int64_t avg = s->batch_nanos.load(std::memory_order_relaxed);
  s->batch_nanos.store(avg < 0 ? took : (3 * avg + took) / 4, std::memory_order_relaxed);
  if (!found.empty()) s->mailbox.Post(Discovered(std::move(found)));
  s->Leave();
}

// A batch task: processes its batch and gives its unit back.
void RunBatch(const SharedPtr& s, const DirPtr& d, const FileBatch& batch) {
  ProcessBatch(s, d, batch);
  bool resume;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    --d->inflight;
    resume = d->park == Dir::Park::kWaitUnit || (d->park == Dir::Park::kWaitAll && d->inflight == 0);
    if (resume) d->park = Dir::Park::kNone;
  }
  // This task carries the parked reader on: no thread ever waits for a
  // batch task that may still be queued behind it.
  if (resume) RunReader(s, d);
}

void RunReader(const SharedPtr& s, const DirPtr& d) {
  if (!d->opened) {
    d->opened = true;
    if (s->Stopped()) return;
    Result<ReadDirIterPtr> r = d->file->ReadDirectory();
    if (r.err) {
      s->mailbox.Post(
          Processed(d, Errorf("error initializing cursor for {}: {}", d->file->Path(), Wrap(r.err))));
      return;
    }
    d->iter = std::move(r.value);
    if (s->inode_order) d->iter->PreferInodeOrder();
  }
  for (;;) {
    if (s->Stopped()) {
      // The walk is over: give back what the iterator holds.
      if (d->iter) d->iter->Close();
      d->iter.reset();
      d->pending.clear();
      return;
    }
    if (!d->pending.empty()) {
      {
        std::lock_guard<std::mutex> lock(d->mu);
        if (d->inflight >= s->max_batches) {
          d->park = Dir::Park::kWaitUnit;
          return;
        }
        ++d->inflight;  // the unit is taken before the task that gives it back starts
      }
      FileBatch batch = std::move(d->pending);
      d->pending.clear();
      int64_t cost = s->batch_nanos.load(std::memory_order_relaxed);
      if (d->pending_is_last || s->batches_on_reader || (cost >= 0 && cost < s->inline_batch_ns)) {
        // With nothing more to read the reader would only wait, and a batch
        // that costs less than a hand-over is cheaper done here: the reader
        // processes it itself, holding its unit like a batch task (a small
        // directory costs no batch task at all).
        ProcessBatch(s, d, batch);
        std::lock_guard<std::mutex> lock(d->mu);
        --d->inflight;
        continue;
      }
      Spawn([s, d, batch = std::move(batch)] { RunBatch(s, d, batch); });
      continue;
    }
    if (d->iter && d->iter->HasNext()) {
      DirBatch b = d->iter->Next(static_cast<int>(s->batch_size));
      if (b.err) {
        d->iter->Close();
        d->iter.reset();
        d->read_err = Errorf("error reading next batch for {}: {}", d->file->Path(), Wrap(b.err));
        continue;
      }
      if (!b.entry_errors.empty()) {
        if (!s->batch_error) Panic("An error has occured but no handler has been registered");
        if (s->Enter()) {
          s->batch_error(b.entry_errors);
          s->Leave();
        }
      }
      if (!b.files.empty()) {
        d->pending = std::move(b.files);
        d->pending_is_last = !d->iter->HasNext();
      }
      continue;
    }
    // Reading is over; the directory is done once its batches are.
    {
      std::lock_guard<std::mutex> lock(d->mu);
      if (d->inflight > 0) {
        d->park = Dir::Park::kWaitAll;
        return;
      }
    }
    if (d->iter) d->iter->Close();  // read to the end already; harmless
    d->iter.reset();
    if (d->read_err) {
      s->mailbox.Post(Processed(d, std::move(d->read_err)));
      return;
    }
    CompleteDirectoryWalk(s, d);
    return;
  }
}

void StartDirectoryTask(const SharedPtr& s, const DirPtr& d) {
  Spawn([s, d] { RunReader(s, d); });
}

// The loop of one walk: owns every piece of scheduling state.
class WalkLoop {
 public:
  WalkLoop(SharedPtr s, int max_dirs, CompleteDirErrorFunc filter)
      : s_(std::move(s)), max_dirs_(max_dirs), filter_(std::move(filter)) {}

  Error Run(const FilePtr& root_file) {
    auto root = std::make_shared<Dir>(root_file, nullptr, false);
    root->is_root = true;
    StartDirectoryTask(s_, root);
    slots_ = 1;  // the root's slot
    for (;;) {
      // A free slot: start the next queued directory (or examine the next
      // entry of a second reading) while slots are free.
      while (!done_ && slots_ < max_dirs_) {
        ++slots_;
        if (ProcessNextQueuedItem()) continue;
        --slots_;
        if (!s_->track_parents && slots_ == 0 && processed_ == discovered_ + 1) Finish(nullptr);
        break;
      }
      if (done_) break;
      Handle(s_->mailbox.Take());
      if (done_) break;
    }
    return result_;
  }

 private:
  void Handle(Event ev) {
    switch (ev.kind) {
      case Event::Kind::kProcessed:
        OnProcessed(ev.dir, std::move(ev.err));
        break;
      case Event::Kind::kSubtreeDone:
        OnSubtreeDone(ev.dir);
        break;
      case Event::Kind::kDiscovered:
        discovered_ += ev.dirs.size();
        for (DirPtr& d : ev.dirs) queue_.push_back(std::move(d));
        break;
      case Event::Kind::kSecondReading:
        stack_.push_back(Examined{ev.dir, std::move(ev.cursor)});
        s_->mailbox.Post(Processed(ev.dir, nullptr));
        break;
    }
  }

  bool IsComplete(const Dir& d) const {
    if (!d.processing_complete) return false;
    if (d.subdirs_queued.load(std::memory_order_relaxed) != d.subdirs_completed) return false;
    return s_->strategy == kWalkerStrategyQueue || d.subdirs_added_to_queue;
  }

  // Reports a directory's failure; true when it ends the walk.
  bool Report(const Error& err, const std::string& path) {
    if (filter_ && !filter_(err, path)) return false;
    PrintError(fmt::format("ERROR: {}\n", err));
    last_err_ = err;
    if (IsBlocking(err) && ++blocking_errors_ >= kMaxBlockingErrors) {
      Finish(err);
      return true;
    }
    return false;
  }

  void OnProcessed(const DirPtr& d, Error err) {
    d->processing_complete = true;
    ++processed_;
    if (err) {
      if (Report(err, d->file->Path())) return;
      // A failed directory gets no second reading to take subdirectories from.
      d->subdirs_added_to_queue = true;
    }
    if (!s_->track_parents) {
      // A second reading on the stack still needs its directory.
      if (s_->strategy == kWalkerStrategyQueue) d->file.reset();
      --slots_;
      return;
    }
    if (s_->completion && !s_->wait_for_subdirs) s_->completion(d->file);
    if (IsComplete(*d)) {
      StartCompletion(d);  // keeps d's slot
    } else {
      --slots_;
    }
  }

  void OnSubtreeDone(const DirPtr& d) {
    if (d->is_root || !d->parent) {
      Finish(last_err_);
      return;
    }
    DirPtr p = std::move(d->parent);
    d->parent.reset();
    d->file.reset();
    ++p->subdirs_completed;
    if (IsComplete(*p)) {
      StartCompletion(p);  // takes over d's slot
    } else {
      --slots_;
    }
  }

  void StartCompletion(const DirPtr& d) {
    if (s_->completion && s_->wait_for_subdirs) {
      SharedPtr s = s_;
      Spawn([s, d] {
        if (s->Enter()) {
          s->completion(d->file);
          s->Leave();
        }
        s->mailbox.Post(SubtreeDone(d));
      });
      return;
    }
    s_->mailbox.Post(SubtreeDone(d));
  }

  bool ProcessNextQueuedItem() {
    if (s_->strategy == kWalkerStrategyQueue) {
      if (queue_.empty()) return false;
      DirPtr d;
      if (queue_.front()->immediate_child_of_root) {
        d = std::move(queue_.front());
        queue_.pop_front();
      } else {
        d = std::move(queue_.back());
        queue_.pop_back();
      }
      StartDirectoryTask(s_, d);
      return true;
    }
    if (stack_.empty()) return false;
    Examined& top = stack_.back();
    if (!top.cursor->HasNext()) {
      EndExamination();
      return true;
    }
    DirBatch b = top.cursor->Next(1);
    if (b.err && Is(b.err, kErrEOF)) {
      EndExamination();
      return true;
    }
    if (b.err || !b.entry_errors.empty()) {
      Error cause = b.err;
      if (!cause) {
        std::string text;
        for (const Error& e : b.entry_errors) {
          if (!text.empty()) text += "; ";
          text += ErrorText(e);
        }
        cause = NewWrappedError(std::move(text), b.entry_errors);
      }
      DirPtr d = top.dir;
      top.cursor->Close();
      if (Report(Errorf("error reading next batch for {}: {}", d->file->Path(), Wrap(cause)), d->file->Path())) {
        return true;
      }
      EndExamination();
      return true;
    }
    if (b.files.empty()) {
      --slots_;
      return true;
    }
    const FilePtr& f = b.files.front();
    if (f->Type() == XOQType::kDirectory && s_->descend(f)) {
      ++discovered_;
      top.dir->subdirs_queued.fetch_add(1, std::memory_order_relaxed);
      StartDirectoryTask(s_, std::make_shared<Dir>(f, top.dir, false));
      return true;  // the child keeps the slot
    }
    --slots_;
    return true;
  }

  // Iterator strategy: a second reading is exhausted (or failed).
  void EndExamination() {
    DirPtr d = std::move(stack_.back().dir);
    stack_.pop_back();
    d->subdirs_added_to_queue = true;
    if (s_->track_parents && IsComplete(*d)) {
      StartCompletion(d);  // this slot travels on with the completion
    } else {
      --slots_;
    }
  }

  void Finish(Error result) {
    done_ = true;
    result_ = std::move(result);
    s_->Stop();
    // Nothing can be posted with a cursor any more: close those abandoned.
    while (std::optional<Event> ev = s_->mailbox.TryTake()) {
      if (ev->cursor) ev->cursor->Close();
    }
    for (Examined& x : stack_) x.cursor->Close();
    stack_.clear();
    queue_.clear();
  }

  struct Examined {
    DirPtr dir;
    ReadDirIterPtr cursor;
  };

  SharedPtr s_;
  const int max_dirs_;
  CompleteDirErrorFunc filter_;
  int slots_ = 0;
  uint64_t discovered_ = 0;
  uint64_t processed_ = 0;
  int blocking_errors_ = 0;
  Error last_err_;
  std::deque<DirPtr> queue_;
  std::vector<Examined> stack_;
  bool done_ = false;
  Error result_;
};

class WalkerBuilderImpl final : public WalkerBuilder {
 public:
  WalkerBuilderImpl(int64_t batch_size, int64_t max_batches, int64_t max_dirs, DescendPredicate descend,
                    ProcessBatchFunc process_batch, DirectoryCompletionFunc completion, WalkerStrategy strategy)
      : batch_size_(std::clamp<int64_t>(batch_size, 1, INT32_MAX)),
        max_batches_(static_cast<int>(std::clamp<int64_t>(max_batches, 1, INT32_MAX))),
        max_dirs_(static_cast<int>(std::clamp<int64_t>(max_dirs, 1, INT32_MAX))),
        descend_(std::move(descend)),
        process_batch_(std::move(process_batch)),
        completion_(std::move(completion)),
        strategy_(strategy) {}

  WalkerBuilder& SetCompleteDirErrorHandler(CompleteDirErrorFunc filter) override {
    filter_ = std::move(filter);
    return *this;
  }
  WalkerBuilder& SetProcessBatchErrorHandler(ProcessBatchErrorFunc handler) override {
    batch_error_ = std::move(handler);
    return *this;
  }
  WalkerBuilder& SetWaitForSubdirectoryCompletion(bool wait) override {
    wait_ = wait;
    return *this;
  }
  WalkerBuilder& SetProcessBatchesOnReader(bool on) override {
    on_reader_ = on;
    return *this;
  }
  WalkerBuilder& SetPreferInodeOrder(bool on) override {
    inode_order_ = on;
    return *this;
  }

  Error Walk(const FilePtr& root) override {
    auto s = std::make_shared<Shared>();
    s->batch_size = batch_size_;
    s->max_batches = max_batches_;
    s->strategy = strategy_;
    s->track_parents = static_cast<bool>(completion_);
    s->wait_for_subdirs = wait_;
    s->descend = descend_;
    s->process_batch = process_batch_;
    s->completion = completion_;
    s->batch_error = batch_error_;
    s->inline_batch_ns = g_inline_batch_ns.load();
    s->batches_on_reader = on_reader_;
    s->inode_order = inode_order_;
    WalkLoop loop(std::move(s), max_dirs_, filter_);
    return loop.Run(root);
  }

 private:
  const int64_t batch_size_;
  const int max_batches_;
  const int max_dirs_;
  DescendPredicate descend_;
  ProcessBatchFunc process_batch_;
  DirectoryCompletionFunc completion_;
  const WalkerStrategy strategy_;
  CompleteDirErrorFunc filter_;
  ProcessBatchErrorFunc batch_error_;
  bool wait_ = true;
  bool on_reader_ = false;
  bool inode_order_ = false;
};

}  // namespace

void SetWalkerInlineBatchNanos(int64_t nanos) { g_inline_batch_ns.store(nanos); }

std::unique_ptr<WalkerBuilder> NewWalkerBuilder(const PerformanceSettingsProvider& settings,
                                                DescendPredicate descend, ProcessBatchFunc process_batch,
                                                DirectoryCompletionFunc completion, WalkerStrategy strategy) {
  int64_t batch_size = settings.GetBatchSize();
  int64_t max_batches = settings.GetMaxConcurrentBatches();
  settings.GetMaxConcurrentDirs();
  int64_t slots = settings.GetMaxConcurrentDirs();
  if (strategy != kWalkerStrategyQueue && strategy != kWalkerStrategyIterators) {
    Panic("unsupported walker implementation type");
  }
  return std::make_unique<WalkerBuilderImpl>(batch_size, max_batches, slots, std::move(descend),
                                             std::move(process_batch), std::move(completion), strategy);
}

}  // namespace xoq
