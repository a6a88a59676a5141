/*
 * Holds the option summary as one constant string; it is display text only, so a change here
 * alters no option's behaviour.
 */
#include "cmd/xoqsize/xoqsize_usage.h"

namespace xoq::xoqsize {

const std::string& UsageText() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid and later calls copy nothing. The adjacent literals join into one string without
  // separators, which is why each carries its own newline; the two bare newlines at the end make
  // the two empty lines that the header promises.
  static const std::string text =
      "Usage: xoqsize [OPTION]... FILE\n"
      "Quickly output disk usage of a directory.\n"
      "\n"
      "Options:\n"
      " -0 --null\n"
      "         end each output line with 0 byte rather than newline\n"
      " -a --all\n"
      "         write counts for all files, not just directories\n"
      "    --apparent-size\n"
      "         print apparent sizes, rather than disk usage\n"
      " -B --block-size <SIZE>\n"
      "         scale sizes by SIZE before printing them\n"
      " -b --bytes\n"
      "         equivalent to '--apparent-size --block-size=1'\n"
      " -d --max-depth <N>\n"
      "         print totals only for directories fewer than N levels deep\n"
      " -h --human-readable\n"
      "         print sizes in human readable format (e.g., 1K 234M 2G)\n"
      " -k      like --block-size=1K\n"
      " -m      like --block-size=1M\n"
      " -S --separate-dirs\n"
      "         for directories do not include size of subdirectories\n"
      "    --si\n"
      "         like -h, but use powers of 1000 not 1024\n"
      " -s --summarize\n"
      "         display only a total for each argument\n"
      "    --version\n"
      "         output version information and exit\n"
      "    --help\n"
      "         output usage information and exit\n"
      "\n"
      "\n";
  return text;
}

}  // namespace xoq::xoqsize
