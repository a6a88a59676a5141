// The output settings of one run, filled by the command and copied into
// the formatter, and the listing formats.
#ifndef XOQLIST_OUTPUT_SETTINGS_H_
#define XOQLIST_OUTPUT_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xoq::xoqlist::output {

// The listing formats; any other value is refused by CreateFormatter.
enum class Format : int {
  kShort = 1,
  kLong = 2,
  kJsonlines = 3,
};

// The name filter: the lister searches one of two fixed expressions in a
// name, ".*" (with -a: every name) or "^[^.].*" (a name whose first
// character is not "."). A predicate matching exactly what those match
// costs nothing per entry, unlike a regular-expression engine.
class NameFilter {
 public:
  enum class Kind { kNone, kAll, kNoLeadingDot };

  // No filter at all: every entry passes.
  NameFilter() = default;
  // ".*": matches every name, the empty one included.
  static NameFilter All() { return NameFilter(Kind::kAll); }
  // "^[^.].*": a name of at least one character whose first byte is not
  // "." (an invalid UTF-8 byte counts as a character that is not ".").
  static NameFilter NoLeadingDot() { return NameFilter(Kind::kNoLeadingDot); }

  bool Matches(std::string_view name) const {
    if (kind_ == Kind::kNoLeadingDot) return !name.empty() && name[0] != '.';
    return true;
  }
  Kind kind() const { return kind_; }
  // The expression's text ("" for none), for messages and the debug log.
  std::string_view Expression() const {
    switch (kind_) {
      case Kind::kAll: return ".*";
      case Kind::kNoLeadingDot: return "^[^.].*";
      default: return "";
    }
  }

 private:
  explicit NameFilter(Kind k) : kind_(k) {}
  Kind kind_ = Kind::kNone;
};

// One value per run. Fields in this order; see the command for how each
// is filled.
struct Settings {
  // An entry is listed only when this finds a match in its name (the
  // output services apply it).
  NameFilter Filter;
  // Shell patterns; an entry whose name matches one is not listed (the
  // output services apply them).
  std::vector<std::string> IgnorePatterns;
  // Written after every line (entries, header, total line) and between
  // output groups.
  std::string Separator = "\n";
  // Turns a path as the file system gives it into its printed form. Unset
  // means the path is printed as it is.
  std::function<std::string(const std::string&)> PathPreprocessingCallback;
  bool IncludeDot = false;
  bool AlmostAll = false;
  bool HumanReadable = false;
  bool NumericUidGid = false;
  bool PrintDirPath = false;
  bool PrintElementFullPath = false;
  bool PrintTotalSize = false;
  // Divisor, in bytes, of the total line.
  uint64_t BlockSize = 1024;
  // Long format: a symbolic link's name is followed by " -> " and its
  // target.
  bool ReadLinks = false;
  // Lists are printed in the order their entries were collected.
  bool DoNotSort = false;
  // Long format: column widths follow the content (else fixed widths).
  bool AdaptiveColumnsWidth = false;

  // The printed form of path (PathPreprocessingCallback, or path itself).
  std::string PrintedPath(const std::string& path) const {
    return PathPreprocessingCallback ? PathPreprocessingCallback(path) : path;
  }
};

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_SETTINGS_H_
