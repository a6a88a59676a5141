// A tree keyed by path components that many tasks fill and read at once.
//
// Each node has a key, an optional value and a table of its children, found
// by the key's hash: a directory of a million children costs a Put or a Get
// the same as a directory of ten (extraction stores every directory it makes
// here, and a flat archive makes one parent of them all).
//
// Reads take no lock: a node's table is an open-addressed array of child
// pointers, each slot filled once, and a table that grows is replaced whole
// (the old one stays readable until the tree goes, so a reader holding it
// never meets freed memory; it only misses children added since, as it
// would had it come a moment earlier). Adding a child takes a lock striped
// by the parent's address, only when the child is missing. Values are
// replaced under the value's own lock (AtomicSharedPtr). A Get sees a value
// as soon as its Put installed it. A Put whose first component differs from
// the root's key adds a further top-level node beside the root.
#ifndef XOQCORE_COMMON_SYNC_TREE_H_
#define XOQCORE_COMMON_SYNC_TREE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pkgs/xoqcore/common/atomic_shared_ptr.h"
#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

namespace internal {
// The lock that serialises adding children to the node at that address. A
// node has none of its own: nodes are many, and children are added rarely
// compared with look-ups.
inline std::mutex& SyncTreeStripe(const void* node) {
  static std::array<std::mutex, 256> stripes;
  return stripes[(reinterpret_cast<std::uintptr_t>(node) >> 6) % stripes.size()];
}
}  // namespace internal

template <class K, class V, class Hash = std::hash<K>>
class SyncTree {
 public:
  explicit SyncTree(K root_key) : top_(root_key, 0) { FindOrMake(&top_, root_key, Hash{}(root_key)); }
  ~SyncTree() { Free(); }
  SyncTree(const SyncTree&) = delete;
  SyncTree& operator=(const SyncTree&) = delete;

  // Stores a copy of value under path (at least one component; an empty
  // path is a programming error).
  void Put(const std::vector<K>& path, V value) {
    if (path.empty()) Panic("SyncTree.Put: empty path");
    auto held = std::make_shared<const V>(std::move(value));
    Node* n = &top_;
    for (const K& k : path) n = FindOrMake(n, k, Hash{}(k));
    n->value.store(std::move(held));
  }

  // The value stored under path, or none (no such node, or no value there).
  std::shared_ptr<const V> GetShared(const std::vector<K>& path) const {
    if (path.empty()) return nullptr;
    const Node* n = &top_;
    for (const K& k : path) {
      n = Find(n, k, Hash{}(k));
      if (n == nullptr) return nullptr;
    }
    return n->value.load();
  }

  std::optional<V> Get(const std::vector<K>& path) const {
    std::shared_ptr<const V> v = GetShared(path);
    if (!v) return std::nullopt;
    return *v;
  }

 private:
  struct Node;

  // Children of one node. Capacity is a power of two and at least twice the
  // children, so a probe always ends at an empty slot.
  struct Table {
    explicit Table(std::size_t capacity, Table* older)
        : mask(capacity - 1), slots(new std::atomic<Node*>[capacity]), retired(older) {
      for (std::size_t i = 0; i < capacity; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
    }
    const std::size_t mask;
    const std::unique_ptr<std::atomic<Node*>[]> slots;
    // The table this one replaced (still read by late readers), freed with
    // the tree.
    Table* const retired;
  };

  struct Node {
    Node(K k, std::size_t h) : key(std::move(k)), hash(h) {}
    const K key;
    const std::size_t hash;
    AtomicSharedPtr<const V> value;
    std::atomic<Table*> children{nullptr};
    // Children in the table; changed under the node's stripe lock.
    std::size_t count = 0;
  };

  static constexpr std::size_t kFirstCapacity = 4;

  static Node* Find(const Node* parent, const K& key, std::size_t hash) {
    const Table* t = parent->children.load(std::memory_order_acquire);
    if (t == nullptr) return nullptr;
    for (std::size_t i = hash & t->mask;; i = (i + 1) & t->mask) {
      Node* c = t->slots[i].load(std::memory_order_acquire);
      if (c == nullptr) return nullptr;
      if (c->hash == hash && c->key == key) return c;
    }
  }

  // Puts c into the first empty slot of its probe sequence. REQUIRES: the
  // parent's stripe lock, and room in t.
  static void Place(Table* t, Node* c) {
    std::size_t i = c->hash & t->mask;
    while (t->slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & t->mask;
    t->slots[i].store(c, std::memory_order_release);
  }

  // The child keyed key, made when missing. Two tasks making the same child
  // at once get one node.
  static Node* FindOrMake(Node* parent, const K& key, std::size_t hash) {
    if (Node* c = Find(parent, key, hash)) return c;
    std::lock_guard<std::mutex> lock(internal::SyncTreeStripe(parent));
    if (Node* c = Find(parent, key, hash)) return c;
    Table* t = parent->children.load(std::memory_order_relaxed);
    const std::size_t capacity = t == nullptr ? 0 : t->mask + 1;
    if (2 * (parent->count + 1) > capacity) {
      // A full copy into a table twice the size, published whole: readers
      // of the old one see it unchanged.
      auto* bigger = new Table(capacity == 0 ? kFirstCapacity : 2 * capacity, t);
      if (t != nullptr) {
        for (std::size_t i = 0; i < capacity; ++i) {
          if (Node* c = t->slots[i].load(std::memory_order_relaxed)) Place(bigger, c);
        }
      }
      parent->children.store(bigger, std::memory_order_release);
      t = bigger;
    }
    auto* made = new Node(key, hash);
    Place(t, made);
    ++parent->count;
    return made;
  }

  // Frees every node and table without recursion (paths may be deep).
  void Free() {
    std::vector<Node*> stack;
    auto free_children = [&stack](Node* n) {
      Table* t = n->children.load(std::memory_order_relaxed);
      if (t != nullptr) {
        for (std::size_t i = 0; i <= t->mask; ++i) {
          if (Node* c = t->slots[i].load(std::memory_order_relaxed)) stack.push_back(c);
        }
      }
      while (t != nullptr) {
        Table* older = t->retired;
        delete t;
        t = older;
      }
    };
    free_children(&top_);
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      free_children(n);
      delete n;
    }
  }

  // Holds the top-level nodes (the root and any other first component); its
  // own key is never compared.
  Node top_;
};

template <class K, class V>
std::unique_ptr<SyncTree<K, V>> NewSyncTree(K root_key) {
  return std::make_unique<SyncTree<K, V>>(std::move(root_key));
}

}  // namespace xoq

#endif  // XOQCORE_COMMON_SYNC_TREE_H_
