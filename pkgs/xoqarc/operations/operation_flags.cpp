/*
 * Binds the command-line options of extract and create to the fields of one shared object each, so
 * parsed values land where the operations read them.
 */
#include "pkgs/xoqarc/operations/operation_flags.h"

namespace xoq::xoqarc {

void extractFlags::SetupFlags(cmdline::FlagSet& flags) {
  flags.Bool(&KeepOldFiles, "keep-old-files", 'k', false, "don't replace existing files when extracting");
  flags.Bool(&SkipOldFiles, "skip-old-files", 0, false, "don't replace existing files when extracting, silently skip over them");
  flags.Bool(&Overwrite, "overwrite", 0, false, "overwrite existing files when extracting. (default)");
}

void createFlags::SetupFlags(cmdline::FlagSet& flags) {
  flags.String(&Format, "format", 'H', "pax", "create archive of the given format");
  flags.Bool(&Posix, "posix", 0, false, "same as --format=posix");
  // Only the address is kept, so the flag set must outlive any later use of it.
  registeredOn = &flags;
}

std::shared_ptr<extractFlags> GetExtractFlags() {
  // Built on the first call, once even when threads race; later calls share it.
  static const std::shared_ptr<extractFlags> flags = std::make_shared<extractFlags>();
  return flags;
}

std::shared_ptr<createFlags> GetCreateFlags() {
  static const std::shared_ptr<createFlags> flags = std::make_shared<createFlags>();
  return flags;
}

}  // namespace xoq::xoqarc
