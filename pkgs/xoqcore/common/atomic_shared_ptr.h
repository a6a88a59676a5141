// A shared pointer that many tasks load and replace at once.
//
// It stands in for std::atomic<std::shared_ptr<T>>, which libstdc++ 12 gets
// wrong: its load gives back the internal lock with a relaxed store, so the
// read of a load and the write of a later store or compare-and-swap on
// another thread are not ordered. That is a data race ThreadSanitizer
// reports (an entry's kept attributes, read by one task while a write
// reply replaces them on another, meet it). Here a mutex guards the pointer;
// the mutexes are striped over all instances, so an instance stays the size
// of a shared pointer (entries are many). A replaced record is released
// after the lock.
#ifndef XOQCORE_COMMON_ATOMIC_SHARED_PTR_H_
#define XOQCORE_COMMON_ATOMIC_SHARED_PTR_H_

#include <memory>
#include <mutex>

namespace xoq {

namespace internal {
// The mutex that guards the instance at that address.
std::mutex& StripeLock(const void* instance);
}  // namespace internal

template <class T>
class AtomicSharedPtr {
 public:
  AtomicSharedPtr() = default;
  AtomicSharedPtr(std::shared_ptr<T> p) : p_(std::move(p)) {}  // NOLINT: as std::atomic's
  AtomicSharedPtr(const AtomicSharedPtr&) = delete;
  AtomicSharedPtr& operator=(const AtomicSharedPtr&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> lock(internal::StripeLock(this));
    return p_;
  }

  void store(std::shared_ptr<T> p) {
    std::lock_guard<std::mutex> lock(internal::StripeLock(this));
    p_.swap(p);
  }

  // Stores desired when the pointer is still expected (the same object and
  // the same owner) and returns true; else gives expected the current
  // pointer and returns false.
  bool compare_exchange_strong(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    std::shared_ptr<T> old;  // released after the lock
    std::lock_guard<std::mutex> lock(internal::StripeLock(this));
    if (p_ == expected && !p_.owner_before(expected) && !expected.owner_before(p_)) {
      old = std::move(p_);
      p_ = std::move(desired);
      return true;
    }
    old = std::move(expected);
    expected = p_;
    return false;
  }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_ATOMIC_SHARED_PTR_H_
