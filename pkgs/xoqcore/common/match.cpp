#include "pkgs/xoqcore/common/match.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace xoq {

namespace {

// Invalid UTF-8 bytes become values above the Unicode range, so that two
// different stray bytes never compare equal.
constexpr uint32_t kStrayByteBase = 0x110000;

// Decodes the character at the front of s; *width is its length in bytes.
uint32_t Decode(std::string_view s, size_t* width) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  *width = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  uint32_t cp;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return kStrayByteBase + b0;
  }
  if (s.size() < n) return kStrayByteBase + b0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kStrayByteBase + b0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kStrayByteBase + b0;
  *width = n;
  return cp;
}

uint32_t Lower(uint32_t c) {
  if (c >= kStrayByteBase) return c;
  return static_cast<uint32_t>(u_tolower(static_cast<UChar32>(c)));
}

// Takes the next character off the front of s.
uint32_t Next(std::string_view* s) {
  size_t w;
  uint32_t c = Decode(*s, &w);
  s->remove_prefix(w);
  return c;
}

enum class Bracket { kMatch, kNoMatch, kFail, kLiteral };

// Tests c against the bracket expression at the front of *p (just after
// "["). On kMatch/kNoMatch *p is past the closing "]"; kFail means the whole
// match fails; kLiteral means the "[" is an ordinary character (*p is left
// untouched).
Bracket MatchBracket(std::string_view* p, uint32_t c, int flags) {
  const bool noescape = (flags & kMatchNoEscape) != 0;
  const bool fold = (flags & kMatchCaseFold) != 0;
  std::string_view pat = *p;
  if (pat.empty()) return Bracket::kFail;
  bool negate = false;
  if (pat[0] == '!' || pat[0] == '^') {
    negate = true;
    pat.remove_prefix(1);
  }
  bool matched = false;
  int members = 0;
  while (!matched && pat.size() >= 2 && pat[0] != ']') {
    if (!noescape && pat[0] == '\\') {
      pat.remove_prefix(1);
      if (pat.size() < 2) return Bracket::kFail;
    }
    uint32_t lo = Next(&pat);
    ++members;
    if (pat.size() >= 2 && pat[0] == '-' && pat[1] != ']') {
      pat.remove_prefix(1);
      if (!noescape && pat[0] == '\\') {
        pat.remove_prefix(1);
        if (pat.empty()) return Bracket::kFail;
      }
      uint32_t hi = Next(&pat);
      if (fold) {
        lo = Lower(lo);
        hi = Lower(hi);
      }
      if (lo <= c && c <= hi) matched = true;
    } else {
      if (fold) lo = Lower(lo);
      if (c == lo) matched = true;
    }
  }
  // Skip past the closing "]"; here a backslash always hides what follows.
  bool closed = false;
  while (!pat.empty()) {
    if (pat[0] == '\\') {
      pat.remove_prefix(pat.size() >= 2 ? 2 : 1);
      continue;
    }
    if (pat[0] == ']') {
      pat.remove_prefix(1);
      closed = true;
      break;
    }
    Next(&pat);
  }
  if (closed && members == 0 && negate) return Bracket::kFail;
  if (closed && members > 0) {
    *p = pat;
    return matched != negate ? Bracket::kMatch : Bracket::kNoMatch;
  }
  return Bracket::kLiteral;
}

}  // namespace

bool Match(std::string_view pattern, std::string_view name, int flags) {
  const bool noescape = (flags & kMatchNoEscape) != 0;
  const bool pathname = (flags & kMatchPathName) != 0;
  const bool period = (flags & kMatchPeriod) != 0;
  const bool leadingdir = (flags & kMatchLeadingDir) != 0;
  const bool fold = (flags & kMatchCaseFold) != 0;

  std::string_view s = name;
  bool at_start = true;        // nothing of the name consumed yet
  bool last_was_first = true;  // the last consumed character was the first one
  uint32_t last = 0;           // the last consumed character
  uint32_t before_last = 0;    // the one before it
  auto consume = [&]() {
    before_last = last;
    last_was_first = at_start;
    at_start = false;
    last = Next(&s);
    return last;
  };

  while (!pattern.empty()) {
    const uint32_t pc = Next(&pattern);
    switch (pc) {
      case '?': {
        if (s.empty()) return false;
        const uint32_t c = consume();
        if (pathname && c == '/') return false;
        if (period && c == '.' && (last_was_first || (pathname && before_last == '/'))) return false;
        break;
      }
      case '*': {
        while (!pattern.empty() && pattern[0] == '*') pattern.remove_prefix(1);
        if (period && !s.empty() && s[0] == '.' && (at_start || (pathname && last == '/'))) return false;
        if (pattern.empty()) {
          if (pathname && !leadingdir) return s.find('/') == std::string_view::npos;
          return true;
        }
        if (pathname && pattern[0] == '/') {
          const size_t slash = s.find('/');
          if (slash == std::string_view::npos) return false;
          s.remove_prefix(slash);
          consume();  // the "/"
          pattern.remove_prefix(1);
          break;
        }
        const int sub_flags = flags & ~kMatchPeriod;
        for (std::string_view tail = s; !tail.empty();) {
          if (Match(pattern, tail, sub_flags)) return true;
          if (pathname && tail[0] == '/') break;
          Next(&tail);
        }
        return false;
      }
      case '[': {
        if (s.empty()) return false;
        if (pathname && s[0] == '/') return false;
        uint32_t c = consume();
        if (fold) c = Lower(c);
        switch (MatchBracket(&pattern, c, flags)) {
          case Bracket::kMatch:
            break;
          case Bracket::kNoMatch:
          case Bracket::kFail:
            return false;
          case Bracket::kLiteral:
            if (c != '[') return false;
            break;
        }
        break;
      }
      default: {
        uint32_t want = pc;
        if (pc == '\\' && !noescape && !pattern.empty()) want = Next(&pattern);
        if (s.empty()) return false;
        const uint32_t c = consume();
        if (c != want && !(fold && Lower(c) == Lower(want))) return false;
        break;
      }
    }
  }
  return s.empty() || (leadingdir && s[0] == '/');
}

}  // namespace xoq
