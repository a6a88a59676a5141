// Operating-system errors as values, made once at the system-call boundary.
//
// An OsError carries the operation, the path(s) and the errno. Its text has
// the form "OP PATH: REASON" (or "OP OLD NEW: REASON" for a link record, or
// "OP: REASON" for a bare system-call record), REASON being the C library's
// message with its first letter in lower case. ErrnoError is the bare number
// with no record around it.
#ifndef XOQCORE_COMMON_OS_ERROR_H_
#define XOQCORE_COMMON_OS_ERROR_H_

#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// The bare errno, as a system call reports it.
class ErrnoError : public ErrorNode {
 public:
  explicit ErrnoError(int errnum) : errnum_(errnum) {}
  std::string Message() const override;
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// One level of record around an errno: a path record (op, path), a link
// record (op, old, new) or a system-call record (op only).
class OsError : public ErrorNode {
 public:
  enum class Kind { kPath, kLink, kSyscall };
  OsError(Kind kind, std::string op, std::string path, std::string path2, int errnum);
  std::string Message() const override;
  std::vector<Error> Unwrap() const override { return {inner_}; }

  Kind kind() const { return kind_; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int errnum() const { return errnum_; }

 private:
  Kind kind_;
  std::string op_, path_, path2_;
  int errnum_;
  Error inner_;
};

// The C library's text for errnum with its first letter in lower case.
std::string ErrnoText(int errnum);

Error NewErrnoError(int errnum);
Error NewPathError(std::string op, std::string path, int errnum);
Error NewLinkError(std::string op, std::string oldpath, std::string newpath, int errnum);
Error NewSyscallError(std::string op, int errnum);

// The errno of err when err is an ErrnoError or one OsError level around
// one; 0 otherwise.
int ShallowErrno(const Error& err);
// The errno of the first ErrnoError or OsError anywhere in err's chain; 0 if none.
int DeepErrno(const Error& err);

// The platform's "invalid argument" condition: an operation on a file object
// that is not open (distinct from the kernel's EINVAL).
extern const Error kErrClosedFile;
// The platform's "does not exist" value, for conditions found without a
// system call (a missing name in a directory listing).
extern const Error kErrPlatformNotExist;
// End of input: Read of a file session at the end of its data.
extern const Error kErrEOF;

}  // namespace xoq

#endif  // XOQCORE_COMMON_OS_ERROR_H_
