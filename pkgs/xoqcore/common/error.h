// Error values shared by every layer of the suite.
//
// An Error is a shared pointer to an immutable node; a null Error means
// success. Errors made once at start-up (the shared error values) are
// compared by identity: Is(err, target) walks the chain of wrapped errors.
// Formatting an Error with Errorf keeps it for identity tests only when it is
// passed through Wrap(); a plain Error argument contributes its text alone.
#ifndef XOQCORE_COMMON_ERROR_H_
#define XOQCORE_COMMON_ERROR_H_

#include <fmt/format.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace xoq {

class ErrorNode;
using Error = std::shared_ptr<const ErrorNode>;

class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The full text of the error.
  virtual std::string Message() const = 0;
  // The errors this one wraps (none for a plain error; several for a
  // multi-error). Identity tests descend into each of them.
  virtual std::vector<Error> Unwrap() const { return {}; }
};

// A plain error with a fixed text (a new identity on each call).
Error NewError(std::string text);

// An error with a text that wraps other errors (for identity tests).
Error NewWrappedError(std::string text, std::vector<Error> wrapped);

// True when err is target or wraps it at any depth. Either may be null: a
// null err is never any target; Is(x, nullptr) is true only for a null x.
bool Is(const Error& err, const Error& target);

// The first error in err's chain (err itself first) of dynamic type T.
template <class T>
const T* As(const Error& err);

// Text of an error, "" for success.
inline std::string ErrorText(const Error& err) { return err ? err->Message() : std::string(); }

// Marks an error argument of Errorf as wrapped: kept for identity tests.
struct Wrapped {
  Error err;
};
inline Wrapped Wrap(Error err) { return Wrapped{std::move(err)}; }

namespace internal {
inline void CollectWrapped(std::vector<Error>&) {}
template <class A, class... R>
void CollectWrapped(std::vector<Error>& out, const A& a, const R&... rest) {
  if constexpr (std::is_same_v<std::decay_t<A>, Wrapped>) {
    if (a.err) out.push_back(a.err);
  }
  CollectWrapped(out, rest...);
}
}  // namespace internal

// Formats a message with {fmt}; Wrap(err) arguments are kept for identity.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> wrapped;
  internal::CollectWrapped(wrapped, args...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (wrapped.empty()) return NewError(std::move(text));
  return NewWrappedError(std::move(text), std::move(wrapped));
}

template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* t = dynamic_cast<const T*>(err.get())) return t;
  for (const Error& inner : err->Unwrap()) {
    if (auto* t = As<T>(inner)) return t;
  }
  return nullptr;
}

// A value and an error together, for operations that return both (entries
// read so far and a failure, bytes written and a failure). When err is set,
// value holds whatever the operation documents (often a default value).
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Result(Error e) : err(std::move(e)) {}  // NOLINT: implicit by design
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return !err; }
};

}  // namespace xoq

template <>
struct fmt::formatter<xoq::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const xoq::Error& e, Ctx& ctx) const {
    std::string s = e ? e->Message() : std::string("<nil>");
    return fmt::formatter<std::string_view>::format(s, ctx);
  }
};

template <>
struct fmt::formatter<xoq::Wrapped> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const xoq::Wrapped& w, Ctx& ctx) const {
    std::string s = w.err ? w.err->Message() : std::string("<nil>");
    return fmt::formatter<std::string_view>::format(s, ctx);
  }
};

#endif  // XOQCORE_COMMON_ERROR_H_
