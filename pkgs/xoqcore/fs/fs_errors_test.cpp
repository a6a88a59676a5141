/*
 * Pins the shared error values and the functions that map, classify and wrap them. Inputs are bare
 * errnos, records around an errno, or Errorf results with and without Wrap, because the nesting
 * decides what the tested functions can see. Mapped errors are compared by identity, and texts are
 * compared where they are part of the output or the log. Tests that reach the catch-all of
 * DecodeError choose the destination of the debug log first.
 */
#include "pkgs/xoqcore/fs/fs_errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

// The texts are repeated literally, so rewording a shared value fails here. A new value is covered
// only once it has a row.
TEST(ErrorsTest, SharedValueTexts) {
  const std::pair<Error, const char*> values[] = {
      {kErrPathNotLoaded, "trying to get a path info for a not loaded path"},
      {kErrBackendNotSupportPath, "selected backend does not support the specified path"},
      {kErrMutuallyExclusiveFlags, "mutually exclusive flags used"},
      {kErrPermissionDenied, "Permission denied"},
      {kErrCannotOpenPermissionDenied, "Cannot open: Permission denied"},
      {kErrFileExists, "File exists"},
      {kErrInvalidArgument, "Invalid or unsupported argument"},
      {kErrIO, "I/O error"},
      {kErrIsDirectory, "Is a directory"},
      {kErrNameTooLong, "Filename is too long"},
      {kErrNoAttributes, "Could not retrieve attributes for file"},
      {kErrNoSpace, "No space left on device"},
      {kErrNotFound, "No such file or directory"},
      {kErrNotDirectory, "Not a directory"},
      {kErrNotEmpty, "Directory not empty"},
      {kErrNotAllowed, "Operation not allowed"},
      {kErrNotPermitted, "Operation not permitted"},
      {kErrQuota, "Resource (quota) hard limit exceeded"},
      {kErrFileSystem, "FileSystem error"},
      {kErrRPCRequestFail, "RPC request fail"},
      {kErrNotRegular, "Not a regular file"},
      {kErrNotSymlink, "Not a symbolic link"},
      {kErrReadOnly, "Read-only file system"},
      {kErrFileTooLarge, "File too large"},
      {kErrKQKRPC, "KQK RPC error"},
  };
  for (const auto& [err, text] : values) {
    // Stops the test before a null value is dereferenced on the next line.
    ASSERT_NE(err, nullptr) << text;
    EXPECT_EQ(err->Message(), text);
    // Distinct identities, even where texts look alike.
    for (const auto& [other, other_text] : values) {
      // Only the value itself is skipped. "Cannot open: Permission denied" ends in the whole text
      // of kErrPermissionDenied, yet neither may match the other.
      if (other != err) {
        EXPECT_FALSE(Is(err, other)) << text << " / " << other_text;
      }
    }
  }
}

TEST(ErrorsTest, DecodeErrorTable) {
  struct Case {
    const char* what;
    Error in;
    Error want;
  };
  // Plain and wrapped rows together mark how deep each condition looks. ENOENT and EACCES inside
  // Errorf end as kErrFileSystem, while EROFS under two wrappers still gives kErrReadOnly. The
  // last row leaves out Wrap, so only the text survives and even EROFS is lost.
  const Case cases[] = {
      {"ENOENT path record", NewPathError("lstat", "/x", ENOENT), kErrNotFound},
      {"bare ENOENT", NewErrnoError(ENOENT), kErrNotFound},
      {"ENOENT link record", NewLinkError("rename", "/a", "/b", ENOENT), kErrNotFound},
      {"ENOENT syscall record", NewSyscallError("getdents64", ENOENT), kErrNotFound},
      {"platform not-exist", kErrPlatformNotExist, kErrNotFound},
      {"ENOENT wrapped by a formatted error", Errorf("ctx: {}", Wrap(NewPathError("open", "/x", ENOENT))),
       kErrFileSystem},
      {"EEXIST", NewPathError("mkdir", "/x", EEXIST), kErrFileExists},
      {"ENOTEMPTY from rmdir", NewPathError("unlinkat", "/x", ENOTEMPTY), kErrFileExists},
      {"EACCES", NewPathError("open", "/x", EACCES), kErrPermissionDenied},
      {"EPERM", NewSyscallError("fchownat", EPERM), kErrPermissionDenied},
      {"EACCES wrapped: not one level", Errorf("a: {}", Wrap(NewErrnoError(EACCES))), kErrFileSystem},
      {"closed file", kErrClosedFile, kErrInvalidArgument},
      {"closed file wrapped", Errorf("read: {}", Wrap(kErrClosedFile)), kErrInvalidArgument},
      {"kernel EINVAL does not count", NewPathError("open", "/x", EINVAL), kErrFileSystem},
      {"EROFS", NewPathError("open", "/x", EROFS), kErrReadOnly},
      {"EROFS wrapped twice", Errorf("b: {}", Wrap(Errorf("a: {}", Wrap(NewPathError("open", "/x", EROFS))))),
       kErrReadOnly},
      {"EISDIR", NewPathError("open", "/x", EISDIR), kErrIsDirectory},
      {"ENOSPC", NewPathError("write", "/x", ENOSPC), kErrNoSpace},
      {"ENOSPC wrapped", Errorf("w: {}", Wrap(NewErrnoError(ENOSPC))), kErrNoSpace},
      {"EFBIG", NewPathError("write", "/x", EFBIG), kErrFileTooLarge},
      {"ELOOP", NewPathError("stat", "/x", ELOOP), kErrFileSystem},
      {"no errno at all", NewError("something"), kErrFileSystem},
      {"text only (%v) keeps no identity", Errorf("a: {}", NewPathError("open", "/x", EROFS)), kErrFileSystem},
  };
  // Rows that end in the catch-all make DecodeError log, so log output is dropped before the loop.
  debuglog::Discard();
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.in), c.want) << c.what << ": got " << ErrorText(DecodeError(c.in));
  }
  // Null means success and has to stay null; the catch-all would call Message on it.
  EXPECT_EQ(DecodeError(nullptr), nullptr);
}

TEST(ErrorsTest, DecodeErrorLogsTheCatchAll) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Sub("log");
  ASSERT_EQ(debuglog::OpenFile(path), nullptr);
  DecodeError(NewPathError("open", "/x", ENOENT));  // no line
  // The Errorf layer hides ENOENT from the one-deep conditions, so this call takes the catch-all
  // and logs.
  DecodeError(Errorf("ctx: {}", Wrap(NewPathError("open", "/x", ENOENT))));
  // The log is turned away from the file before the file is read back.
  debuglog::Discard();
  const std::string log = testsupport::ReadWholeFile(path);
  // The message starts after the first 20 characters. Comparing all the rest exactly also proves
  // that the plain ENOENT call above wrote nothing, since an extra line would make the text
  // longer.
  EXPECT_EQ(log.substr(20),
            "Obfuscating original error: ctx: open /x: no such file or directory, with generic FS error: "
            "FileSystem error\n");
}

// Covers the three blocking values, two of them under a wrapper, then another shared value, a mere
// copy of a text, and null.
TEST(ErrorsTest, IsBlocking) {
  EXPECT_TRUE(IsBlocking(Errorf("error reading next batch for {}: {}", "/d", Wrap(kErrRPCRequestFail))));
  EXPECT_TRUE(IsBlocking(kErrFileSystem));
  EXPECT_TRUE(IsBlocking(Errorf("x: {}", Wrap(kErrNoSpace))));
  EXPECT_FALSE(IsBlocking(kErrPermissionDenied));
  EXPECT_FALSE(IsBlocking(Errorf("x: {}", kErrRPCRequestFail)));  // text only
  EXPECT_FALSE(IsBlocking(nullptr));
}

TEST(ErrorsTest, CheckReadPermissionError) {
  EXPECT_EQ(CheckReadPermissionError(nullptr), nullptr);
  EXPECT_EQ(CheckReadPermissionError(NewPathError("open", "/x", EACCES)), kErrCannotOpenPermissionDenied);
  EXPECT_EQ(CheckReadPermissionError(Errorf("read: {}", Wrap(NewErrnoError(EPERM)))),
            kErrCannotOpenPermissionDenied);
  // No errno is present, so the ending of the text decides. The ending leaves out the first
  // letter, which lets both "Permission" and "permission" match.
  EXPECT_EQ(CheckReadPermissionError(NewError("server says: permission denied")), kErrCannotOpenPermissionDenied);
  EXPECT_EQ(CheckReadPermissionError(kErrPermissionDenied), kErrCannotOpenPermissionDenied);
  // Exactly 16 characters qualifies; 15 does not, whatever the text.
  EXPECT_EQ(CheckReadPermissionError(NewError("ermission denied")), kErrCannotOpenPermissionDenied);
  // One letter less gives 15 characters, and the very same error object has to come back.
  Error short_one = NewError("rmission denied");
  EXPECT_EQ(CheckReadPermissionError(short_one), short_one);
  Error other = NewPathError("open", "/x", ENOENT);
  EXPECT_EQ(CheckReadPermissionError(other), other);
  // The ending is compared with regard to case, so capitals do not match.
  Error upper = NewError("access: PERMISSION DENIED");
  EXPECT_EQ(CheckReadPermissionError(upper), upper);
}

TEST(ErrorsTest, ReturnValueError) {
  Error e = NewReturnValueError(2, kErrNoSpace);
  EXPECT_EQ(e->Message(), "No space left on device");
  EXPECT_TRUE(Is(e, kErrNoSpace));
  // As looks the record up by its class, which is how a caller reaches the exit code behind a
  // plain Error.
  const auto* rv = As<ReturnValueError>(e);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->GetReturnValue(), 2);
  // Found through a wrapper too.
  Error outer = Errorf("fatal: {}", Wrap(e));
  ASSERT_NE(As<ReturnValueError>(outer), nullptr);
  EXPECT_EQ(As<ReturnValueError>(outer)->GetReturnValue(), 2);
  // A null inner error is allowed: the text is then empty, and Unwrap yields no errors.
  EXPECT_EQ(NewReturnValueError(-1, nullptr)->Message(), "");
}

}  // namespace
}  // namespace xoq
