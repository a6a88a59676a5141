// AppendToSyncMap: lock-free-style appends to lists kept in a concurrent map.
#ifndef XOQCORE_COMMON_SYNC_MAP_H_
#define XOQCORE_COMMON_SYNC_MAP_H_

#include <iterator>
#include <optional>
#include <vector>

#include "pkgs/xoqcore/common/sharded_map.h"

namespace xoq {

// Appends values to the list stored under key. Concurrent appends to one
// key never lose values; while an append is under way the key is briefly
// absent, so the lists are read only after every appender has finished. A
// task that finds the list taken out by another tries again until it is back.
template <class K, class V, class Hash, std::size_t kShards>
void AppendToSyncMap(const K& key, ShardedMap<K, std::vector<V>, Hash, kShards>& map, std::vector<V> values) {
  while (true) {
    if (map.StoreIfAbsent(key, values)) return;
    std::optional<std::vector<V>> cur = map.Take(key);
    if (!cur) continue;  // another appender holds it; try again
    cur->insert(cur->end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    values = std::move(*cur);
  }
}

}  // namespace xoq

#endif  // XOQCORE_COMMON_SYNC_MAP_H_
