// Memory for small objects made and dropped by the million on the same
// threads: the entries a directory reader makes for every name it reads.
//
// The heap serves that pattern badly: a batch of sixty entries made and
// then dropped overflows the allocator's small per-thread cache, and every
// entry beyond it takes the heap's slow paths. Here a block given back goes
// to the giving thread's own list of free blocks of that size (up to
// kThreadBlockCacheBound of them; beyond, back to the heap), and the next
// allocation on that thread takes it again: no lock, no heap call. A thread
// that ends gives its blocks back to the heap.
//
// ThreadCacheAllocator is the standard-allocator face of it, for
// std::allocate_shared. Single objects go through the cache; arrays
// straight to the heap. Safe for concurrent use: each thread touches only
// its own lists, and a block may be given back on any thread.
#ifndef XOQCORE_COMMON_THREAD_BLOCK_CACHE_H_
#define XOQCORE_COMMON_THREAD_BLOCK_CACHE_H_

#include <cstddef>
#include <new>

namespace xoq {

// Free blocks a thread keeps per block size.
inline constexpr std::size_t kThreadBlockCacheBound = 512;

template <std::size_t kSize, std::size_t kAlign>
class ThreadBlockCache {
 public:
  static void* Get() {
    List& l = Local();
    if (l.head != nullptr) {
      Node* n = l.head;
      l.head = n->next;
      --l.count;
      return n;
    }
    return ::operator new(kSize, std::align_val_t(kAlign));
  }

  static void Put(void* p) {
    List& l = Local();
    if (l.count >= kThreadBlockCacheBound) {
      ::operator delete(p, std::align_val_t(kAlign));
      return;
    }
    Node* n = static_cast<Node*>(p);
    n->next = l.head;
    l.head = n;
    ++l.count;
  }

  // Free blocks this thread holds (for tests).
  static std::size_t CachedHere() { return Local().count; }

 private:
  struct Node {
    Node* next;
  };
  static_assert(kSize >= sizeof(Node), "blocks hold a link while free");

  struct List {
    Node* head = nullptr;
    std::size_t count = 0;
    ~List() {
      while (head != nullptr) {
        Node* n = head;
        head = n->next;
        ::operator delete(n, std::align_val_t(kAlign));
      }
    }
  };
  static List& Local() {
    thread_local List list;
    return list;
  }
};

template <class T>
class ThreadCacheAllocator {
 public:
  using value_type = T;

  ThreadCacheAllocator() noexcept = default;
  template <class U>
  ThreadCacheAllocator(const ThreadCacheAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly

  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(Cache::Get());
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) {
      Cache::Put(p);
      return;
    }
    ::operator delete(p, std::align_val_t(alignof(T)));
  }

  template <class U>
  bool operator==(const ThreadCacheAllocator<U>&) const noexcept {
    return true;
  }

 private:
  using Cache = ThreadBlockCache<sizeof(T), alignof(T)>;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_THREAD_BLOCK_CACHE_H_
