/*
 * Holds the remover's help text as one string that the accessor hands out by reference, without
 * copying it.
 */
#include "cmd/xoqerase/xoqerase_usage.h"

namespace xoq::xoqerase {

const std::string& UsageText() {
  // A local static is initialised once even if threads race to the first call, and it lives until
  // the program exits, so callers may keep the reference until then.
  static const std::string text =
      "Usage: xoqerase [OPTION]... [PATH]\n"
      "Quickly removes the content of a directory.\n"
      "\n"
      "Options:\n"
      " -f, --force\n"
      "        ignore nonexistent files and arguments, never prompt (default)\n"
      " -d, --dir\n"
      "        in addition to files in target location also remove empty directories\n"
      "        (has no effect when used with -r, -R, --recursive)\n"
      " -r, -R, --recursive\n"
      "        remove files and directories recursively\n"
      " -0 --null\n"
      "        null-terminated paths from stdin\n"
      " -v --verbose\n"
      "        verbose output\n"
      "    --version\n"
      "        output version information and exit\n"
      "    --help\n"
      "        output usage information and exit\n"
      "\n"
      "\n";
  return text;
}

}  // namespace xoq::xoqerase
