/*
 * Keeps a flat, ordered list of errors and applies functions to its members. Add, Message and
 * Unwrap work on the list itself, while the two internal functions carry out ForEachError.
 * AsMultiError decides in Add and in both of those whether an error is a collection or a single
 * error. Null members stay in the list and are skipped only when text or causes are read.
 */
#include "pkgs/xoqcore/common/multi_error.h"

namespace xoq {

void MultiError::Add(const Error& err) {
  if (const MultiError* m = AsMultiError(err)) {
    if (m == this) {
      // Adding a collection to itself doubles it; copy first.
      std::vector<Error> copy = errors_;
      // Insert may not read from the vector it is growing, hence the copy: [a, b] becomes [a, b,
      // a, b].
      errors_.insert(errors_.end(), copy.begin(), copy.end());
      return;
    }
    errors_.insert(errors_.end(), m->errors_.begin(), m->errors_.end());
    return;
  }
  errors_.push_back(err);
}

std::string MultiError::Message() const {
  std::string out;
  bool first = true;
  for (const Error& e : errors_) {
    if (!e) continue;
    // The flag, not an empty out, decides on the separator, so a first member with empty text
    // still gets its line feed.
    if (!first) out.push_back('\n');
    out.append(e->Message());
    first = false;
  }
  return out;
}

std::vector<Error> MultiError::Unwrap() const {
  std::vector<Error> out;
  out.reserve(errors_.size());
  for (const Error& e : errors_) {
    if (e) out.push_back(e);
  }
  return out;
}

std::shared_ptr<MultiError> NewMultiError() { return std::make_shared<MultiError>(); }

// The cast gives null for a null err, so callers need no check of their own.
const MultiError* AsMultiError(const Error& err) { return dynamic_cast<const MultiError*>(err.get()); }

namespace internal {

Error TransformEachError(const Error& err, const std::function<Error(const Error&)>& fn) {
  const MultiError* m = AsMultiError(err);
  if (m == nullptr) return fn(err);
  // Every MultiError is made non-const (NewMultiError), so changing it in
  // place is sound; its owner is the one task using it.
  auto* mutable_m = const_cast<MultiError*>(m);
  std::vector<Error> kept;
  kept.reserve(m->errors().size());
  for (const Error& e : m->errors()) {
    // fn also receives null members, and must not add to this collection while the loop walks it.
    if (Error r = fn(e)) kept.push_back(std::move(r));
  }
  // Swapped in after the last call, so an fn that throws leaves the members as they were.
  mutable_m->mutable_errors() = std::move(kept);
  return err;
}

Error VisitEachError(const Error& err, const std::function<void(const Error&)>& fn) {
  const MultiError* m = AsMultiError(err);
  if (m == nullptr) {
    fn(err);
    return err;
  }
  for (const Error& e : m->errors()) fn(e);
  return err;
}

}  // namespace internal

}  // namespace xoq
