/*
 * Splits a member name into the leading part that must go and the part to keep. CutUnsafePrefix
 * only works out offsets, GetPathWithoutUnsafePrefixes turns them into two strings, and the
 * printing variant reports a nonempty prefix before it hands back the rest.
 */
#include "pkgs/xoqarc/operations/unsafe_prefix.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/display/one_time_message.h"

namespace xoq::xoqarc {

UnsafePrefixCut CutUnsafePrefix(std::string_view name) {
  // 1: "..", then only "/" to the end, at least one.
  std::size_t last = name.find_last_not_of('/');
  // The test last >= 1 guards the read of name[last - 1]. For "a/..//" last is 3 and the size is
  // 6, so the cut is {5, 6}: prefix "a/../" and an empty rest.
  if (last != std::string_view::npos && last + 1 < name.size() && last >= 1 && name[last] == '.' &&
      name[last - 1] == '.') {
    return {name.size() - 1, name.size()};
  }
  // 2: the last ".." directly followed by "/", and the run of "/" after it.
  if (std::size_t at = name.rfind("../"); at != std::string_view::npos) {
    std::size_t end = at + 2;
    while (end < name.size() && name[end] == '/') ++end;
    return {end, end};
  }
  // 3: a leading run of "/" (4: none, nothing removed).
  std::size_t slashes = name.find_first_not_of('/');
  if (slashes == std::string_view::npos) slashes = name.size();
  return {slashes, slashes};
}

UnsafePrefixSplit GetPathWithoutUnsafePrefixes(std::string_view name) {
  const UnsafePrefixCut cut = CutUnsafePrefix(name);
  // An empty name is cut at 0 and returns here, so it stays empty instead of becoming ".".
  if (cut.prefixEnd == 0) return UnsafePrefixSplit{"", std::string(name)};
  UnsafePrefixSplit s{std::string(name.substr(0, cut.prefixEnd)), std::string(name.substr(cut.restBegin))};
  if (s.rest.empty()) s.rest = ".";
  return s;
}

void PrintUnsafePrefixMessage(std::string_view prefix, PrefixKind kind) {
  GetOneTimeMessage()->Print(2, fmt::format("xoqarc: Removing leading `{}' from {}\n", prefix,
                                            kind == PrefixKind::kHardLinkTargets ? "hard link targets"
                                                                                  : "member names"));
}

std::string GetPathWithoutUnsafePrefixesAndPrintMessage(std::string_view name, PrefixKind kind) {
  UnsafePrefixSplit s = GetPathWithoutUnsafePrefixes(name);
  if (!s.prefix.empty()) PrintUnsafePrefixMessage(s.prefix, kind);
  return std::move(s.rest);
}

}  // namespace xoq::xoqarc
