// The archiver's operations as the command sees them, and the option sets
// an operation registers for itself.
#ifndef XOQARC_OPERATIONS_OPERATION_H_
#define XOQARC_OPERATIONS_OPERATION_H_

#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

class Operation {
 public:
  virtual ~Operation() = default;
  // Runs the operation; its error is for the command to print and turn into
  // the exit status.
  virtual Error Execute() = 0;
  // The closing lines the run ends with (the marks of the operation base).
  virtual bool ShouldWriteErrorIsNotRecoverableMessage() const = 0;
  virtual bool ShouldWriteExitedWithFailureMessage() const = 0;
  virtual bool ShouldWriteTryXoqarcHelpMessage() const = 0;
};

class OperationFlags {
 public:
  virtual ~OperationFlags() = default;
  // Registers the operation's own options.
  virtual void SetupFlags(cmdline::FlagSet& flags) = 0;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_OPERATIONS_OPERATION_H_
