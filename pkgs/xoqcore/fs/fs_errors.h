// The shared error values every layer reports failures with, and the
// mapping of operating-system errors onto them.
//
// Each value is made once, at process start, and compared by identity:
// Is(err, kErrNotFound) is true for kErrNotFound itself and for any error
// that wraps it (Errorf("...: {}", Wrap(kErrNotFound))). Programs react to
// the kind of a failure ("No such file or directory") whichever backend met
// it. The texts are part of the suite's output and never change.
#ifndef XOQCORE_FS_FS_ERRORS_H_
#define XOQCORE_FS_FS_ERRORS_H_

#include <cstdint>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

// Values of this package, made before the shared ones (declaration order is
// initialization order).
inline const Error kErrPathNotLoaded = NewError("trying to get a path info for a not loaded path");
inline const Error kErrBackendNotSupportPath = NewError("selected backend does not support the specified path");
inline const Error kErrMutuallyExclusiveFlags = NewError("mutually exclusive flags used");

// The shared values, in their order of creation.
inline const Error kErrPermissionDenied = NewError("Permission denied");
inline const Error kErrCannotOpenPermissionDenied = NewError("Cannot open: Permission denied");
inline const Error kErrFileExists = NewError("File exists");
inline const Error kErrInvalidArgument = NewError("Invalid or unsupported argument");
inline const Error kErrIO = NewError("I/O error");
inline const Error kErrIsDirectory = NewError("Is a directory");
inline const Error kErrNameTooLong = NewError("Filename is too long");
inline const Error kErrNoAttributes = NewError("Could not retrieve attributes for file");
inline const Error kErrNoSpace = NewError("No space left on device");
inline const Error kErrNotFound = NewError("No such file or directory");
inline const Error kErrNotDirectory = NewError("Not a directory");
inline const Error kErrNotEmpty = NewError("Directory not empty");
inline const Error kErrNotAllowed = NewError("Operation not allowed");
inline const Error kErrNotPermitted = NewError("Operation not permitted");
inline const Error kErrQuota = NewError("Resource (quota) hard limit exceeded");
inline const Error kErrFileSystem = NewError("FileSystem error");
inline const Error kErrRPCRequestFail = NewError("RPC request fail");
inline const Error kErrNotRegular = NewError("Not a regular file");
inline const Error kErrNotSymlink = NewError("Not a symbolic link");
inline const Error kErrReadOnly = NewError("Read-only file system");
inline const Error kErrFileTooLarge = NewError("File too large");
inline const Error kErrKQKRPC = NewError("KQK RPC error");

// Maps an operating-system error onto a shared value; never returns its
// input and never returns null for a non-null err (null gives null). The
// tests run in this order, the first that holds deciding:
//   1. ENOENT (bare or inside one OsError record) or kErrPlatformNotExist:
//      kErrNotFound;
//   2. EEXIST or ENOTEMPTY, likewise: kErrFileExists;
//   3. EACCES or EPERM, likewise: kErrPermissionDenied;
//   4. kErrClosedFile anywhere in the chain: kErrInvalidArgument;
//   5-8. EROFS, EISDIR, ENOSPC, EFBIG anywhere in the chain: kErrReadOnly,
//      kErrIsDirectory, kErrNoSpace, kErrFileTooLarge;
//   9. anything else: kErrFileSystem, with a debug-log line naming the
//      original error.
// Tests 1-3 look one record deep only, so an ENOENT wrapped by Errorf is not
// "No such file or directory".
Error DecodeError(const Error& err);

// True when err counts towards stopping a walk: it is (by identity)
// kErrRPCRequestFail, kErrFileSystem or kErrNoSpace.
bool IsBlocking(const Error& err);

// For failures of reading a file's data: null stays null; an error that is
// the permission condition (EACCES/EPERM anywhere in its chain, or
// kErrPermissionDenied), or whose text is at least 16 characters long and
// ends in "ermission denied", becomes kErrCannotOpenPermissionDenied; any
// other error comes back unchanged.
Error CheckReadPermissionError(const Error& err);

// An error that carries the exit code the program should end with.
class ReturnValueError : public ErrorNode {
 public:
  virtual int32_t GetReturnValue() const = 0;
};

// The one ReturnValueError record: its text is the inner error's text and it
// unwraps to the inner error, so identity tests see through it.
class returnValueErrorImpl : public ReturnValueError {  // NOLINT: the record's name
 public:
  returnValueErrorImpl(int32_t code, Error inner) : code_(code), inner_(std::move(inner)) {}
  std::string Message() const override { return ErrorText(inner_); }
  std::vector<Error> Unwrap() const override {
    if (!inner_) return {};
    return {inner_};
  }
  int32_t GetReturnValue() const override { return code_; }
  const Error& inner() const { return inner_; }

 private:
  int32_t code_;
  Error inner_;
};

// Builds a returnValueErrorImpl.
Error NewReturnValueError(int32_t code, Error inner);

}  // namespace xoq

#endif  // XOQCORE_FS_FS_ERRORS_H_
