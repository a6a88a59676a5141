/*
 * Translates operating-system errors into the shared values and sorts failures for callers. Two
 * depths of search are used: ShallowErrno sees an errno at most one record down, while Is follows
 * the whole chain of wrapped errors.
 */
#include "pkgs/xoqcore/fs/fs_errors.h"


#include <cerrno>
#include <string_view>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

namespace {

// Bare errno values to compare chains against (ErrnoErrors compare by number).
const Error& Errno(int e) {
  // Function-local statics are built on the first call and live on, so the returned references
  // stay valid. A number without its own case gives kPerm.
  static const Error kRofs = NewErrnoError(EROFS);
  static const Error kIsdir = NewErrnoError(EISDIR);
  static const Error kNospc = NewErrnoError(ENOSPC);
  static const Error kFbig = NewErrnoError(EFBIG);
  static const Error kAcces = NewErrnoError(EACCES);
  static const Error kPerm = NewErrnoError(EPERM);
  switch (e) {
    case EROFS:
      return kRofs;
    case EISDIR:
      return kIsdir;
    case ENOSPC:
      return kNospc;
    case EFBIG:
      return kFbig;
    case EACCES:
      return kAcces;
    default:
      return kPerm;
  }
}

}  // namespace

Error DecodeError(const Error& err) {
  if (!err) return nullptr;
  // The first three conditions look one record deep only (the errno itself or
  // an OsError around it); a formatted wrapper hides them.
  const int shallow = ShallowErrno(err);
  if (shallow == ENOENT || err == kErrPlatformNotExist) return kErrNotFound;
  // ENOTEMPTY shares the result of EEXIST here and does not become kErrNotEmpty.
  if (shallow == EEXIST || shallow == ENOTEMPTY) return kErrFileExists;
  if (shallow == EACCES || shallow == EPERM) return kErrPermissionDenied;
  if (Is(err, kErrClosedFile)) return kErrInvalidArgument;
  if (Is(err, Errno(EROFS))) return kErrReadOnly;
  if (Is(err, Errno(EISDIR))) return kErrIsDirectory;
  if (Is(err, Errno(ENOSPC))) return kErrNoSpace;
  if (Is(err, Errno(EFBIG))) return kErrFileTooLarge;
  debuglog::Logf("Obfuscating original error: {}, with generic FS error: {}\n", err->Message(),
                 kErrFileSystem->Message());
  return kErrFileSystem;
}

// The catch-all result of DecodeError counts, so an errno without a mapping, such as ELOOP, is
// blocking once decoded.
bool IsBlocking(const Error& err) {
  return Is(err, kErrRPCRequestFail) || Is(err, kErrFileSystem) || Is(err, kErrNoSpace);
}

Error CheckReadPermissionError(const Error& err) {
  if (!err) return nullptr;
  if (Is(err, Errno(EACCES)) || Is(err, Errno(EPERM))) return kErrCannotOpenPermissionDenied;
  std::string text = err->Message();
  static constexpr std::string_view kTail = "ermission denied";
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the 16 characters of kTail. kErrPermissionDenied is caught here by its text, not by an errno.
  if (text.size() >= 16 && std::string_view(text).substr(text.size() - kTail.size()) == kTail) {
    return kErrCannotOpenPermissionDenied;
  }
  return err;
}

Error NewReturnValueError(int32_t code, Error inner) {
  return std::make_shared<returnValueErrorImpl>(code, std::move(inner));
}

}  // namespace xoq
