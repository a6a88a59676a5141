/*
 * Counts the holders of each path key in a map guarded by one mutex. Take raises a count and
 * records the key in the caller's PathHold; resetting, overwriting or destroying that hold leads
 * to Give, which lowers the counts and cleans up at zero.
 */
#include "cmd/xoqerase/path_holds.h"

#include <algorithm>

#include "pkgs/xoqcore/paths/path_utils.h"

namespace xoq::xoqerase {

PathHold& PathHold::operator=(PathHold&& other) noexcept {
  if (this != &other) {
    Reset();
    holds_ = other.holds_;
    keys_ = std::move(other.keys_);
    other.holds_ = nullptr;
    other.keys_.clear();
  }
  return *this;
}

void PathHold::Reset() {
  if (holds_ != nullptr && !keys_.empty()) holds_->Give(keys_);
  keys_.clear();
}

void PathHolds::Take(PathHold& hold, const std::string& path) {
  std::string key(TrimTrailingSlashes(path));
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++entries_[key].count;
  }
  hold.holds_ = this;
  hold.keys_.push_back(std::move(key));
}

void PathHolds::AddWatch(const std::string& path, const std::string& watched_path) {
  std::string key(TrimTrailingSlashes(path));
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  // With no entry, no later Give would end the watch, so nothing is noted.
  if (it == entries_.end()) return;
  std::vector<std::string>& w = it->second.watches;
  if (std::find(w.begin(), w.end(), watched_path) == w.end()) w.push_back(watched_path);
}

void PathHolds::Give(const std::vector<std::string>& keys) {
  // The watcher and the context are called with mu_ held, so neither may call back into this
  // object.
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& key : keys) {
    auto it = entries_.find(key);
    if (it == entries_.end() || --it->second.count > 0) continue;
    for (const std::string& watched : it->second.watches) ctx_.Watcher().RemoveWatch(watched);
    ctx_.ForgetLoadedPath(key);
    entries_.erase(it);
  }
}

std::size_t PathHolds::Size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace xoq::xoqerase
