// The option sets of create and extract: one instance of each per process,
// registered after the common options. The operations read the values.
#ifndef XOQARC_OPERATIONS_OPERATION_FLAGS_H_
#define XOQARC_OPERATIONS_OPERATION_FLAGS_H_

#include <memory>
#include <string>

#include "pkgs/xoqarc/operations/operation.h"

namespace xoq::xoqarc {

// keep-old-files (-k), skip-old-files, overwrite.
class extractFlags final : public OperationFlags {  // NOLINT: the record's name
 public:
  void SetupFlags(cmdline::FlagSet& flags) override;

  bool KeepOldFiles = false;
  bool SkipOldFiles = false;
  bool Overwrite = false;
};

// format (-H, "pax" by default) and posix.
class createFlags final : public OperationFlags {  // NOLINT: the record's name
 public:
  void SetupFlags(cmdline::FlagSet& flags) override;

  std::string Format = "pax";
  bool Posix = false;
  // The flag set they were registered on (the order in which they were
  // given decides the format).
  const cmdline::FlagSet* registeredOn = nullptr;
};

std::shared_ptr<extractFlags> GetExtractFlags();
std::shared_ptr<createFlags> GetCreateFlags();

}  // namespace xoq::xoqarc

#endif  // XOQARC_OPERATIONS_OPERATION_FLAGS_H_
