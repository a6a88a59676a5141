// A concurrent map split into shards, each with its own lock.
#ifndef XOQCORE_COMMON_SHARDED_MAP_H_
#define XOQCORE_COMMON_SHARDED_MAP_H_

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace xoq {

template <class K, class V, class Hash = std::hash<K>, std::size_t kShards = 64>
class ShardedMap {
 public:
  std::optional<V> Get(const K& key) const {
    const Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  void Put(const K& key, V value) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    s.map.insert_or_assign(key, std::move(value));
  }
  // Stores value unless the key is present; returns the value now stored.
  V PutIfAbsent(const K& key, V value) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    auto [it, inserted] = s.map.try_emplace(key, std::move(value));
    return it->second;
  }
  // Stores value unless the key is present; true when it was stored.
  bool StoreIfAbsent(const K& key, V value) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    return s.map.try_emplace(key, std::move(value)).second;
  }
  // Takes the value out of the map (load and delete in one step).
  std::optional<V> Take(const K& key) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    V v = std::move(it->second);
    s.map.erase(it);
    return v;
  }
  bool Erase(const K& key) {
    Shard& s = ShardOf(key);
    std::lock_guard<std::mutex> lock(s.mu);
    return s.map.erase(key) > 0;
  }
  std::size_t Size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::lock_guard<std::mutex> lock(s.mu);
      n += s.map.size();
    }
    return n;
  }
  // Visits every pair (shard by shard; each shard locked while visited).
  void ForEach(const std::function<void(const K&, const V&)>& fn) const {
    for (const Shard& s : shards_) {
      std::lock_guard<std::mutex> lock(s.mu);
      for (const auto& [k, v] : s.map) fn(k, v);
    }
  }

 private:
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<K, V, Hash> map;
  };
  Shard& ShardOf(const K& key) { return shards_[Hash{}(key) % kShards]; }
  const Shard& ShardOf(const K& key) const { return shards_[Hash{}(key) % kShards]; }
  std::array<Shard, kShards> shards_;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_SHARDED_MAP_H_
