#include "cmd/xoqsize/xoqsize_prescan.h"

namespace xoq::xoqsize {

namespace {

UnitSwitch SwitchOfLetter(char c) {
  switch (c) {
    case 'h': return UnitSwitch::kHuman;
    case 'k': return UnitSwitch::kKilo;
    case 'm': return UnitSwitch::kMega;
    case 'b': return UnitSwitch::kBytes;
    default: return UnitSwitch::kNone;
  }
}

}  // namespace

ClusterScan CheckBoolFlag(const std::string& arg) {
  ClusterScan scan;
  scan.text = "-";
  char unit = 0;
  for (size_t i = 1; i < arg.size(); ++i) {
    const char c = arg[i];
    switch (c) {
      case '0':
      case 'S':
      case 'a':
      case 's':
        scan.text += c;
        continue;
      case 'b':
        scan.text += c;
        unit = c;
        continue;
      case 'h':
      case 'k':
      case 'm':
        unit = c;
        continue;
      case 'B':
        scan.text.append(arg, i, std::string::npos);
        // A final B takes its value from the next argument: the cluster
        // counts as -B, whatever unit letters stood before it.
        scan.ok = i + 1 == arg.size();
        if (!scan.ok) scan.unit = unit;
        return scan;
      default:
        scan.text.append(arg, i, std::string::npos);
        scan.unit = unit;
        return scan;
    }
  }
  scan.ok = true;
  scan.unit = unit;
  return scan;
}

PreScan CheckBlkArg(const std::vector<std::string>& args) {
  PreScan out;
  // Positions of the last use of each switch; the greatest wins. A cluster
  // notes at most one switch, so positions never tie.
  long last_pos = -1;
  auto note = [&](UnitSwitch s, size_t pos) {
    if (static_cast<long>(pos) > last_pos) {
      last_pos = static_cast<long>(pos);
      out.last = s;
    }
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.args.insert(out.args.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (arg == "--si") {
      note(UnitSwitch::kSi, i);
    } else if (arg == "-h" || arg == "--human-readable") {
      note(UnitSwitch::kHuman, i);
    } else if (arg == "-k") {
      note(UnitSwitch::kKilo, i);
    } else if (arg == "-m") {
      note(UnitSwitch::kMega, i);
    } else if (arg == "-b" || arg == "--bytes") {
      note(UnitSwitch::kBytes, i);
      out.args.push_back(arg);
    } else if (arg == "-B" || arg == "--block-size") {
      note(UnitSwitch::kBlockSize, i);
      out.args.push_back(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      ClusterScan scan = CheckBoolFlag(arg);
      if (scan.unit != 0) note(SwitchOfLetter(scan.unit), i);
      if (scan.ok && arg.back() == 'B') {
        // The parser knows -h, so only k and m leave the cluster.
        std::string kept = "-";
        for (size_t j = 1; j < arg.size(); ++j) {
          if (arg[j] != 'k' && arg[j] != 'm') kept += arg[j];
        }
        out.args.push_back(std::move(kept));
        note(UnitSwitch::kBlockSize, i);
      } else if (scan.text != "-") {
        out.args.push_back(std::move(scan.text));
      }
    } else {
      out.args.push_back(arg);
    }
  }
  return out;
}

}  // namespace xoq::xoqsize
