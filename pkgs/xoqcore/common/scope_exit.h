// Runs a function when a scope ends, on every way out: the one guard for
// "undo this whatever happens next" (a watch to remove, a slot to give back,
// a socket to shut down).
#ifndef XOQCORE_COMMON_SCOPE_EXIT_H_
#define XOQCORE_COMMON_SCOPE_EXIT_H_

#include <utility>

namespace xoq {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ~ScopeExit() {
    if (armed_) fn_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The function will not run.
  void Dismiss() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_SCOPE_EXIT_H_
