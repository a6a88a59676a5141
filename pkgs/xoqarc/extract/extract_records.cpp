#include "pkgs/xoqarc/extract/extract_records.h"

#include "pkgs/xoqarc/extract/extract_names.h"

namespace xoq::xoqarc {

ExtractRecords::Held ExtractRecords::Acquire(const std::string& dest) {
  Held h;
  if (std::optional<ExtractedFilePtr> found = records_.Get(dest)) {
    h.rec = std::move(*found);
    h.loaded = true;
  } else {
    // Published locked, so that no other task works on the path before the
    // maker has decided what the record says.
    auto made = std::make_shared<ExtractedFile>();
    std::unique_lock<std::mutex> lock(made->Mutex);
    ExtractedFilePtr winner = records_.PutIfAbsent(dest, made);
    if (winner == made) {
      h.rec = std::move(made);
      h.lock = std::move(lock);
      return h;
    }
    h.rec = std::move(winner);
    h.loaded = true;
  }
  h.lock = std::unique_lock<std::mutex>(h.rec->Mutex);
  return h;
}

ExtractedFilePtr ExtractRecords::Find(const std::string& dest) const {
  std::optional<ExtractedFilePtr> found = records_.Get(dest);
  return found ? std::move(*found) : nullptr;
}

void ExtractRecords::Queue(std::string name, uint64_t offset) {
  if (queue_.size() < capacity_) {
    queue_.push_back(Elem{std::move(name), offset, false});
    return;
  }
  {
    std::unique_lock<std::shared_mutex> lock(pruneLock_);
    Prune();
  }
  // Queued after the pass, so that its record is pruned too in time.
  queue_.push_back(Elem{std::move(name), offset, false});
}

void ExtractRecords::Prune() {
  std::vector<Elem> pending;
  pending.swap(pending_);
  auto look = [&](Elem& e) {
    const std::string dest = SplitMemberPath(e.name).dest;
    ExtractedFilePtr rec = Find(dest);
    if (!rec) return;
    if (!rec->Done.load()) {
      if (!e.setAside) {
        e.setAside = true;
        pending_.push_back(std::move(e));
      }
      return;
    }
    // No entry is being processed (the lock is held exclusively): the
    // record's fields are stable.
    if (rec->HasVersion && rec->Offset == e.offset && !rec->Pinned.load()) {
      records_.Erase(dest);
    }
  };
  for (Elem& e : pending) look(e);
  while (!queue_.empty()) {
    look(queue_.front());
    queue_.pop_front();
  }
}

}  // namespace xoq::xoqarc
