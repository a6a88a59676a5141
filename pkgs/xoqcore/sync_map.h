// A concurrent map with the store-if-absent and load-and-delete operations
// that lock-free appends need, and AppendToSyncMap on it.
#ifndef XOQCORE_SYNC_MAP_H_
#define XOQCORE_SYNC_MAP_H_

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace xoq {

template <class K, class V, class Hash = std::hash<K>>
class SyncMap {
 public:
  // Stores value unless the key is present. True when it was stored.
  bool StoreIfAbsent(const K& key, V value) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    return s.map.try_emplace(key, std::move(value)).second;
  }
  // Takes the value out of the map.
  std::optional<V> LoadAndDelete(const K& key) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    V v = std::move(it->second);
    s.map.erase(it);
    return v;
  }
  std::optional<V> Load(const K& key) const {
    const Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  void Store(const K& key, V value) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    s.map.insert_or_assign(key, std::move(value));
  }
  // Visits every pair, shard by shard.
  void Range(const std::function<void(const K&, const V&)>& fn) const {
    for (const Shard& s : shards_) {
      std::lock_guard<std::mutex> lock(s.mu);
      for (const auto& [k, v] : s.map) fn(k, v);
    }
  }

 private:
  static constexpr std::size_t kShards = 32;
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<K, V, Hash> map;
  };
  Shard& ShardOf(const K& key) { return shards_[Hash{}(key) % kShards]; }
  const Shard& ShardOf(const K& key) const { return shards_[Hash{}(key) % kShards]; }
  std::array<Shard, kShards> shards_;
};

// Appends values to the list stored under key. Concurrent appends to one
// key never lose values; while an append is under way the key is briefly
// absent, so the lists are read only after every appender has finished. A
// task that finds the list taken out by another spins until it is back.
template <class K, class V, class Hash>
void AppendToSyncMap(const K& key, SyncMap<K, std::vector<V>, Hash>& map, std::vector<V> values) {
  while (true) {
    if (map.StoreIfAbsent(key, values)) return;
    std::optional<std::vector<V>> cur = map.LoadAndDelete(key);
    if (!cur) continue;  // another appender holds it; try again
    cur->insert(cur->end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    values = std::move(*cur);
  }
}

}  // namespace xoq

#endif  // XOQCORE_SYNC_MAP_H_
