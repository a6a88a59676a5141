/*
 * Builds error nodes and searches the chains they form. The factories return shared nodes that
 * hold either a finished text or an errno with its operation and paths, which Message() turns into
 * text on demand. Is and DeepErrno follow wrapped errors, while ShallowErrno looks at the
 * outermost node alone.
 */
#include "pkgs/xoqcore/common/error.h"

#include <cctype>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

namespace {

class PlainError : public ErrorNode {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrappingError : public ErrorNode {
 public:
  WrappingError(std::string text, std::vector<Error> wrapped)
      : text_(std::move(text)), wrapped_(std::move(wrapped)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Unwrap() const override { return wrapped_; }

 private:
  std::string text_;
  std::vector<Error> wrapped_;
};

}  // namespace

Error NewError(std::string text) { return std::make_shared<PlainError>(std::move(text)); }

Error NewWrappedError(std::string text, std::vector<Error> wrapped) {
  return std::make_shared<WrappingError>(std::move(text), std::move(wrapped));
}

bool Is(const Error& err, const Error& target) {
  // With a null on either side the result is true only when both are null; past this line both
  // pointers can be dereferenced.
  if (!err || !target) return err == target;
  if (err == target) return true;
  // ErrnoErrors are values: two records of one errno are the same condition.
  if (auto* a = dynamic_cast<const ErrnoError*>(err.get())) {
    if (auto* b = dynamic_cast<const ErrnoError*>(target.get())) {
      if (a->errnum() == b->errnum()) return true;
    }
  }
  // Depth first, in the order the errors were wrapped. A null entry is harmless: the recursive
  // call returns false for it, as target is not null here.
  for (const Error& inner : err->Unwrap()) {
    if (Is(inner, target)) return true;
  }
  return false;
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* s = strerror_r(errnum, buf, sizeof(buf));
  // Copied before returning, since s may point into buf, which ends with this call.
  std::string text(s);
  // Lowers the first letter only, so the text reads on after a prefix: ENOENT gives "no such file
  // or directory". The unsigned char cast matters because tolower is undefined for negative values
  // other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string ErrnoError::Message() const { return ErrnoText(errnum_); }

// The number is kept twice: errnum_ for formatting the message, and inner_ as an ErrnoError node
// of its own.
OsError::OsError(Kind kind, std::string op, std::string path, std::string path2, int errnum)
    : kind_(kind),
      op_(std::move(op)),
      path_(std::move(path)),
      path2_(std::move(path2)),
      errnum_(errnum),
      inner_(std::make_shared<ErrnoError>(errnum)) {}

// A path error with op "open", path "/d/log" and ENOENT reads "open /d/log: no such file or
// directory"; a link error puts both paths, old then new, before the colon.
std::string OsError::Message() const {
  switch (kind_) {
    case Kind::kPath:
      return op_ + " " + path_ + ": " + ErrnoText(errnum_);
    case Kind::kLink:
      return op_ + " " + path_ + " " + path2_ + ": " + ErrnoText(errnum_);
    case Kind::kSyscall:
      break;
  }
  return op_ + ": " + ErrnoText(errnum_);
}

Error NewErrnoError(int errnum) { return std::make_shared<ErrnoError>(errnum); }
Error NewPathError(std::string op, std::string path, int errnum) {
  return std::make_shared<OsError>(OsError::Kind::kPath, std::move(op), std::move(path), "", errnum);
}
Error NewLinkError(std::string op, std::string oldpath, std::string newpath, int errnum) {
  return std::make_shared<OsError>(OsError::Kind::kLink, std::move(op), std::move(oldpath),
                                   std::move(newpath), errnum);
}
Error NewSyscallError(std::string op, int errnum) {
  return std::make_shared<OsError>(OsError::Kind::kSyscall, std::move(op), "", "", errnum);
}

// Gives 0 for null and for any other node type, even one that wraps an errno: Errorf around
// Wrap(NewErrnoError(2)) yields 0 here but 2 from DeepErrno.
int ShallowErrno(const Error& err) {
  if (!err) return 0;
  if (auto* e = dynamic_cast<const ErrnoError*>(err.get())) return e->errnum();
  if (auto* o = dynamic_cast<const OsError*>(err.get())) return o->errnum();
  return 0;
}

int DeepErrno(const Error& err) {
  if (auto* e = As<ErrnoError>(err)) return e->errnum();
  return 0;
}

// Return these objects themselves: a new NewError("EOF") has the same text as kErrEOF, yet Is
// tells them apart.
const Error kErrClosedFile = NewError("file already closed");
const Error kErrPlatformNotExist = NewError("file does not exist");
const Error kErrEOF = NewError("EOF");

}  // namespace xoq
