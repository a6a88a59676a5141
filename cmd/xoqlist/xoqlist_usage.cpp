/*
 * Builds the option help once, on the first call, and hands every caller a reference to that one
 * string; it only describes options and parses none.
 */
#include "cmd/xoqlist/xoqlist_usage.h"

namespace xoq::xoqlist {

// The reference stays valid until static objects are destroyed at exit, so callers need no copy.
const std::string& UsageText() {
  // Adjacent literals are joined with nothing between them, so a literal without \n runs into the
  // next: the --porcelain description spans two literals yet prints as one line.
  static const std::string text =
      "Usage: xoqlist [OPTION]... [PATH]\n"
      "Quickly lists the contents of a directory.\n"
      "\n"
      "Options:\n"
      " -R      output directory and its contents recursively\n"
      " -l\n"
      "         output in long format\n"
      " -a --all\n"
      "         do not ignore entries starting with .\n"
      " -A --almost-all\n"
      "         include '.' prefixed directories in the listing, but exclude '.' and '..'\n"
      " -I --ignore=PATTERN\n"
      "         do not list implied entries matching shell PATTERN\n"
      " -h --human-readable\n"
      "         with -l, print sizes in human readable format\n"
      "    --zero\n"
      "         end each output line with NUL, not newline\n"
      " -n --numeric-uid-gid\n"
      "         list numeric user and group IDs\n"
      " -U      do not sort; list entries in directory order\n"
      " -1      list one file per line (default)\n"
      "    --jsonlines\n"
      "         output in json format\n"
      "    --porcelain\n"
      "         output in ls-incompatible faster mode; unsorted by default, cannot be used with -U; "
      "allows constant memory consumption\n"
      "    --version\n"
      "         output version information and exit\n"
      "    --help\n"
      "         output usage information and exit\n"
      "\n";
  return text;
}

}  // namespace xoq::xoqlist
