// A tree keyed by path components that many tasks fill without locks.
//
// Each node has a key, an optional value, a first child and a next sibling.
// Links are installed once, from none, by compare-and-swap; values are
// replaced under the value's own lock (AtomicSharedPtr). A Get sees a value
// as soon as its Put installed it. Siblings are searched in the order they were made (linear; fine for
// the directory fan-outs it serves). A Put whose first component differs
// from the root's key makes the root the head of a sibling chain.
#ifndef XOQCORE_COMMON_SYNC_TREE_H_
#define XOQCORE_COMMON_SYNC_TREE_H_

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "pkgs/xoqcore/common/atomic_shared_ptr.h"
#include "pkgs/xoqcore/common/exit.h"

namespace xoq {

template <class K, class V>
class SyncTree {
 public:
  explicit SyncTree(K root_key) : root_(new Node(std::move(root_key))) {}
  ~SyncTree() { Free(root_); }
  SyncTree(const SyncTree&) = delete;
  SyncTree& operator=(const SyncTree&) = delete;

  // Stores a copy of value under path (at least one component; an empty
  // path is a programming error).
  void Put(const std::vector<K>& path, V value) {
    if (path.empty()) Panic("SyncTree.Put: empty path");
    auto held = std::make_shared<const V>(std::move(value));
    Node* n = root_;
    size_t i = 0;
    for (;;) {
      if (n->key == path[i]) {
        if (i + 1 == path.size()) {
          n->value.store(std::move(held));
          return;
        }
        n = LinkOrMake(n->first_child, path[i + 1]);
        ++i;
      } else {
        n = LinkOrMake(n->next_sibling, path[i]);
      }
    }
  }

  // The value stored under path, or none (no such node, or no value there).
  std::shared_ptr<const V> GetShared(const std::vector<K>& path) const {
    if (path.empty()) return nullptr;
    const Node* n = root_;
    size_t i = 0;
    while (n != nullptr) {
      if (n->key == path[i]) {
        if (i + 1 == path.size()) return n->value.load();
        n = n->first_child.load(std::memory_order_acquire);
        ++i;
      } else {
        n = n->next_sibling.load(std::memory_order_acquire);
      }
    }
    return nullptr;
  }

  std::optional<V> Get(const std::vector<K>& path) const {
    std::shared_ptr<const V> v = GetShared(path);
    if (!v) return std::nullopt;
    return *v;
  }

 private:
  struct Node {
    explicit Node(K k) : key(std::move(k)) {}
    const K key;
    AtomicSharedPtr<const V> value;
    std::atomic<Node*> first_child{nullptr};
    std::atomic<Node*> next_sibling{nullptr};
  };

  // The node in link, installing a new one keyed key when link is empty. A
  // lost race keeps the winner's node.
  static Node* LinkOrMake(std::atomic<Node*>& link, const K& key) {
    Node* cur = link.load(std::memory_order_acquire);
    if (cur != nullptr) return cur;
    Node* made = new Node(key);
    if (link.compare_exchange_strong(cur, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
    delete made;
    return cur;
  }

  // Frees without deep recursion on long sibling chains or deep paths.
  static void Free(Node* root) {
    std::vector<Node*> stack{root};
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      if (Node* c = n->first_child.load()) stack.push_back(c);
      if (Node* s = n->next_sibling.load()) stack.push_back(s);
      delete n;
    }
  }

  Node* const root_;
};

template <class K, class V>
std::unique_ptr<SyncTree<K, V>> NewSyncTree(K root_key) {
  return std::make_unique<SyncTree<K, V>>(std::move(root_key));
}

}  // namespace xoq

#endif  // XOQCORE_COMMON_SYNC_TREE_H_
