// Removal of the leading parts of member names that would place a member
// outside the folder it is extracted to (list shows names the same way).
//
// The rule, the first case that applies deciding:
//   1. a name that ends in "..", followed by one or more "/", loses
//      everything up to that "..", with all but the last "/" (the rest is
//      ".");
//   2. a name that contains ".." directly followed by "/" loses everything
//      up to and including the last such ".." and the run of "/" after it;
//   3. a name that begins with "/" loses its leading run of "/";
//   4. any other name is unchanged (also "..", "a/.." and "a..b/c").
// An empty rest becomes ".". Every byte is an ordinary character, a newline
// included: a name must not keep a "../" just because a newline precedes it.
#ifndef XOQARC_OPERATIONS_UNSAFE_PREFIX_H_
#define XOQARC_OPERATIONS_UNSAFE_PREFIX_H_

#include <string>
#include <string_view>

namespace xoq::xoqarc {

// The removed prefix (empty when nothing was removed) and the rest.
struct UnsafePrefixSplit {
  std::string prefix;
  std::string rest;
};

UnsafePrefixSplit GetPathWithoutUnsafePrefixes(std::string_view name);

// Where the removal cuts a name, without copying it: the removed prefix is
// name[0, prefixEnd) (none when prefixEnd is 0) and the rest starts at
// restBegin (the rest is "." when a prefix was removed and nothing is left).
struct UnsafePrefixCut {
  std::size_t prefixEnd;
  std::size_t restBegin;
};
UnsafePrefixCut CutUnsafePrefix(std::string_view name);

// What a removed prefix was removed from.
enum class PrefixKind { kMemberNames = 0, kHardLinkTargets = 1 };

// Prints "xoqarc: Removing leading `PREFIX' from member names\n" (or "hard
// link targets") on standard error, once per distinct text in the run.
void PrintUnsafePrefixMessage(std::string_view prefix, PrefixKind kind);

// GetPathWithoutUnsafePrefixes, then the message when a prefix was removed;
// gives the rest.
std::string GetPathWithoutUnsafePrefixesAndPrintMessage(std::string_view name, PrefixKind kind);

}  // namespace xoq::xoqarc

#endif  // XOQARC_OPERATIONS_UNSAFE_PREFIX_H_
