// The disk-usage options as parsed, and the checks that turn them and the
// pre-scan's last unit switch into the depth limit, block size, display and
// line end of every result line.
#ifndef CMD_XOQSIZE_XOQSIZE_OPTIONS_H_
#define CMD_XOQSIZE_XOQSIZE_OPTIONS_H_

#include <cstdint>
#include <string>

#include "cmd/xoqsize/xoqsize_prescan.h"
#include "cmd/xoqsize/xoqsize_units.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqsize {

struct SizeOptions {
  // As parsed.
  std::string block_size_str;  // -B, --block-size ("" when not given)
  std::string max_depth_str;   // -d, --max-depth ("" when not given)
  bool if_si = false;          // registered only; the pre-scan handles --si
  bool if_human = false;       // registered only; the pre-scan handles -h
  bool if_apparent_size = false;
  bool if_all = false;
  bool if_bytes = false;
  bool if_print0 = false;
  bool if_summarize = false;
  bool if_separate_dirs = false;
  // From the pre-scan.
  UnitSwitch last_unit = UnitSwitch::kNone;

  // Set by CheckFlag.
  int64_t max_depth = -1;  // -1: no limit; compared as unsigned
  BlockSize block{1024, "", kHumanPlain};
  std::string separator = "\n";
};

// Registers the program's options (they have no help strings of their own;
// the usage text describes them). -k and -m are not options of the parser.
void RegisterSizeFlags(cmdline::FlagSet& flags, SizeOptions* options);

// The option checks, in this order: the depth limit ("invalid maximum depth
// '%s'"; with -s a non-zero depth is "warning: summarizing conflicts with
// --max-depth=%d", a depth of 0 sets *warning and goes on); -s with -a
// ("cannot both summarize and show all entries"); -b switches apparent
// sizes on with block size 1; the last unit switch (or else the block-size
// text, whose error is returned unchanged) sets block size and display; the
// line end. *warning is the text for standard error, or left empty.
Error CheckFlag(SizeOptions& options, std::string* warning);

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_OPTIONS_H_
