// The failure slot that the data tasks of one file (or of one archive)
// share, and the rule that a full disk or a file-size limit ends the
// process at once: nothing later could succeed, and an archive or file
// written on past that point would only hide the failure.
#ifndef XOQARC_ASYNC_ERROR_H_
#define XOQARC_ASYNC_ERROR_H_

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/first_error.h"

namespace xoq::xoqarc {

// First failure wins; safe from any thread.
using AsyncErrorSlot = FirstError;

// True for the failures after which the archiver must not go on: "No space
// left on device" and "File too large" (also when wrapped).
bool IsUnrecoverable(const Error& err);

// Stores err in slot when the slot is empty. When err is unrecoverable it
// then prints "xoqarc: <err>\n" and "xoqarc: Error is not recoverable:
// exiting now\n" to standard error and ends the process with exit code 2
// (through Exit, so buffered output is flushed first). A null err is
// ignored.
void SetAsyncErr(AsyncErrorSlot& slot, const Error& err);

}  // namespace xoq::xoqarc

#endif  // XOQARC_ASYNC_ERROR_H_
