// The traditional unit switches of a disk-usage tool (--si, -h, -k, -m, -b,
// -B) decide the display by the one given last, and -k and -m are no options
// of the parser at all. So before the parser sees the arguments, a pre-scan
// takes out what the parser must not see and notes which unit switch came
// last.
//
// The pre-scan knows nothing of option values: it looks at every argument
// before "--" by its text alone, so an attached block size (--block-size=1K,
// -B1K) takes no part in the last-wins rule. Everything from "--" on is
// left alone, so "xoqsize -- -h" measures the file named -h.
#ifndef CMD_XOQSIZE_XOQSIZE_PRESCAN_H_
#define CMD_XOQSIZE_XOQSIZE_PRESCAN_H_

#include <string>
#include <vector>

namespace xoq::xoqsize {

// The unit switch given last.
enum class UnitSwitch {
  kNone,       // none given (or only attached forms)
  kSi,         // --si
  kHuman,      // -h, --human-readable
  kKilo,       // -k
  kMega,       // -m
  kBytes,      // -b, --bytes
  kBlockSize,  // -B, --block-size (its separate value is the parser's)
};

// The scan of one argument that begins with "-" as a cluster of one-letter
// switches.
struct ClusterScan {
  // The whole cluster was understood: only 0 S a s b h k m, or a final B.
  bool ok = false;
  // What the parser gets: "-" and the letters it knows (h, k and m taken
  // out); from the first letter it does not know (or a B that is not last)
  // on, the rest of the argument unchanged.
  std::string text;
  // The last of h, k, m, b in the cluster, or 0; always 0 when the cluster
  // ends in a final B.
  char unit = 0;
};

ClusterScan CheckBoolFlag(const std::string& arg);

struct PreScan {
  std::vector<std::string> args;  // what the parser gets (may be empty)
  UnitSwitch last = UnitSwitch::kNone;
};

// Rewrites the arguments (without the program name): "--si", "-h",
// "--human-readable", "-k" and "-m" go; "-b", "--bytes", "-B" and
// "--block-size" stay; every other argument beginning with "-" is scanned as
// a cluster (CheckBoolFlag), and a cluster that loses all its letters goes;
// a cluster ending in a final B keeps every letter but k and m and counts as
// -B. Everything else passes unchanged.
PreScan CheckBlkArg(const std::vector<std::string>& args);

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_PRESCAN_H_
