/*
 * Records a failure in the shared slot, then ends the process if it is unrecoverable.
 */
#include "pkgs/xoqarc/async_error.h"

#include <fmt/core.h>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

bool IsUnrecoverable(const Error& err) { return Is(err, kErrNoSpace) || Is(err, kErrFileTooLarge); }

void SetAsyncErr(AsyncErrorSlot& slot, const Error& err) {
  if (!err) return;
  slot.Set(err);
  // Tests err, not the slot: a full disk ends the process even after another failure was stored.
  if (!IsUnrecoverable(err)) return;
  PrintError(fmt::format("xoqarc: {}\nxoqarc: Error is not recoverable: exiting now\n", ErrorText(err)));
  Exit(2);
}

}  // namespace xoq::xoqarc
