// An error that collects errors.
//
// Add appends (a MultiError's members one by one, so collections never
// nest; a null error too). The text is the members' texts in order, nulls
// skipped, joined by line feeds. Is(multi, target) holds when it holds for
// any member. No lock: one task at a time adds; share it only once built.
#ifndef XOQCORE_COMMON_MULTI_ERROR_H_
#define XOQCORE_COMMON_MULTI_ERROR_H_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

class MultiError : public ErrorNode {
 public:
  void Add(const Error& err);
  // True when anything was added, null errors counted.
  bool HasErrors() const { return !errors_.empty(); }
  std::string Message() const override;
  std::vector<Error> Unwrap() const override;
  const std::vector<Error>& errors() const { return errors_; }
  std::vector<Error>& mutable_errors() { return errors_; }

 private:
  std::vector<Error> errors_;
};

std::shared_ptr<MultiError> NewMultiError();

// The MultiError err is (not one it wraps), or null.
const MultiError* AsMultiError(const Error& err);

namespace internal {
Error TransformEachError(const Error& err, const std::function<Error(const Error&)>& fn);
Error VisitEachError(const Error& err, const std::function<void(const Error&)>& fn);
}  // namespace internal

// Applies fn to err, or to each member of err when it is a MultiError.
// - fn returns an Error (transforming): each member is replaced by fn's
//   result, or removed when the result is null; the result is the same
//   MultiError, even when it became empty. For any other err the result is
//   fn(err).
// - fn returns nothing (visiting): fn sees each member in order (or err
//   itself); the result is err unchanged.
template <class F>
Error ForEachError(const Error& err, F&& fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, const Error&>>) {
    return internal::VisitEachError(err, std::function<void(const Error&)>(std::forward<F>(fn)));
  } else {
    return internal::TransformEachError(err, std::function<Error(const Error&)>(std::forward<F>(fn)));
  }
}

}  // namespace xoq

#endif  // XOQCORE_COMMON_MULTI_ERROR_H_
