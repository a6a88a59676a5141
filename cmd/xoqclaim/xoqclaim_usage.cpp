/*
 * Holds the tool's own help text, built once on the first call and handed out by reference.
 */
#include "cmd/xoqclaim/xoqclaim_usage.h"

namespace xoq::xoqclaim {

const std::string& UsageText() {
  // A function-local static is initialised on first use, even when threads race for it, and lives
  // until the program exits, so callers may keep the reference without copying the text.
  static const std::string text =
      "Usage: xoqclaim [OPTION]... [OWNER][:[GROUP]] FILE...\n"
      "\n"
      "Quickly changes the owner or owning group of a directory's contents.\n"
      "\n"
      "Options:\n"
      "    --from=CUR_USR:CUR_GRP\n"
      "        change only files owned by CUR_USR/CUR_GRP\n"
      " -c --changes\n"
      "        like verbose but only outputs if file was changed\n"
      " -v --verbose\n"
      "        verbose output, showing diagnostic for every file\n"
      " -h --no-dereference\n"
      "        affect symbolic links instead of any referenced file\n"
      " -R --recursive\n"
      "        change files and directories recursively\n"
      "    --version\n"
      "        output version information and exit\n"
      "    --help\n"
      "        output usage information and exit\n";
  return text;
}

}  // namespace xoq::xoqclaim
