/*
 * Binds the command-line options to a SizeOptions and then turns the parsed text into the values
 * used for output. CheckFlag needs both the parser's results and last_unit from the pre-scan to be
 * in place before it runs. It returns at the first failed check, so fields set by later steps then
 * keep their earlier values.
 */
#include "cmd/xoqsize/xoqsize_options.h"

#include "pkgs/xoqcore/cmdline/strict_number.h"

namespace xoq::xoqsize {

void RegisterSizeFlags(cmdline::FlagSet& flags, SizeOptions* o) {
  flags.String(&o->max_depth_str, "max-depth", 'd', "", "");
  flags.String(&o->block_size_str, "block-size", 'B', "", "");
  flags.Bool(&o->if_si, "si", 0, false, "");
  flags.Bool(&o->if_apparent_size, "apparent-size", 0, false, "");
  flags.Bool(&o->if_human, "human-readable", 'h', false, "");
  flags.Bool(&o->if_all, "all", 'a', false, "");
  flags.Bool(&o->if_bytes, "bytes", 'b', false, "");
  flags.Bool(&o->if_print0, "null", '0', false, "");
  flags.Bool(&o->if_summarize, "summarize", 's', false, "");
  flags.Bool(&o->if_separate_dirs, "separate-dirs", 'S', false, "");
}

Error CheckFlag(SizeOptions& o, std::string* warning) {
  o.max_depth = -1;
  if (!o.max_depth_str.empty()) {
    Result<uint64_t> depth = cmdline::ParseStrictUint(o.max_depth_str, 64);
    if (depth.err) return Errorf("invalid maximum depth '{}'", o.max_depth_str);
    // 2^64 - 1 wraps to -1, no limit.
    o.max_depth = static_cast<int64_t>(depth.value);
    if (o.if_summarize) {
      if (depth.value != 0) return Errorf("warning: summarizing conflicts with --max-depth={}", depth.value);
      *warning = "xoqsize: warning: summarizing is the same as using --max-depth=0\n";
    }
  }
  if (o.if_summarize && o.if_all) return NewError("cannot both summarize and show all entries");
  o.block = BlockSize{1024, "", kHumanPlain};
  // Set before the switch so that a later unit can replace the size: -b -k ends with 1024, yet
  // apparent sizes stay on.
  if (o.if_bytes) {
    o.if_apparent_size = true;
    o.block.size = 1;
  }
  switch (o.last_unit) {
    case UnitSwitch::kSi:
      o.block.size = 1000;
      o.block.human_opt = kHumanSi;
      break;
    case UnitSwitch::kHuman:
      o.block.size = 1024;
      o.block.human_opt = kHumanBinary;
      break;
    case UnitSwitch::kKilo:
      o.block.size = 1024;
      break;
    case UnitSwitch::kMega:
      o.block.size = 1048576;
      break;
    case UnitSwitch::kBytes:
      break;
    // The block-size text is read only here, so a bad value goes unnoticed when another switch
    // came last, as in -B x -k.
    case UnitSwitch::kBlockSize:
    case UnitSwitch::kNone:
      if (!o.block_size_str.empty()) {
        if (Error err = GetBlockSize(o.block_size_str, &o.block)) return err;
      }
      break;
  }
  // Built by count, because a "\0" literal would convert to an empty string.
  o.separator = o.if_print0 ? std::string(1, '\0') : "\n";
  return nullptr;
}

}  // namespace xoq::xoqsize
