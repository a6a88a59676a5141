// Shell-pattern matching of names ("*", "?", bracket expressions, "\").
#ifndef XOQCORE_COMMON_MATCH_H_
#define XOQCORE_COMMON_MATCH_H_

#include <string_view>

namespace xoq {

// Flag bits for Match. Every caller in the suite passes 0.
inline constexpr int kMatchNoEscape = 1;    // "\" is an ordinary character
inline constexpr int kMatchPathName = 2;    // wildcards never match "/"
inline constexpr int kMatchPeriod = 4;      // a leading "." only by a literal "."
inline constexpr int kMatchLeadingDir = 8;  // may match a leading part followed by "/"
inline constexpr int kMatchCaseFold = 16;   // compare after lowering

// Whether the whole name matches the shell pattern. Both are UTF-8, taken
// one code point at a time; a byte that is not valid UTF-8 is one character.
// "*" matches any run (also empty), "?" one character, "[...]" one
// character of a set ("!" or "^" negates; "a-z" ranges; "\" escapes), "\x"
// the character x. A bracket expression that is not closed, and the empty
// "[]", stand for a literal "["; "[!]" matches nothing.
bool Match(std::string_view pattern, std::string_view name, int flags = 0);

}  // namespace xoq

#endif  // XOQCORE_COMMON_MATCH_H_
