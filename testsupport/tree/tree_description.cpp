/*
 * Parses tree descriptions in two passes. SplitItems cuts the text at blanks and strips the
 * quotes, but tags each character with whether it was quoted; ParseItem then accepts operators
 * only among the unquoted ones and fills one TreeItem. ParseTreeDescription runs both and
 * remembers the type of each path so far, so a hard link takes its target's type only when the
 * target comes earlier in the text. The first failure ends the parse and no items are returned.
 */
#include "testsupport/tree/tree_description.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace xoq::testsupport {
namespace {

// One character of an item, and whether it was inside quotes (then it is
// never an operator).
struct Char {
  char c;
  bool literal;
};
using Chars = std::vector<Char>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Text(const Chars& s, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string out;
  for (std::size_t i = from; i < s.size() && i < to; ++i) out += s[i].c;
  return out;
}

// The bounds check lets callers look one character ahead, or pass size() - 1 of an empty item,
// which wraps to a huge index and gives false.
bool IsOp(const Chars& s, std::size_t i, char c) { return i < s.size() && !s[i].literal && s[i].c == c; }

// Splits the description into items at blanks outside quotes and brackets.
Result<std::vector<Chars>> SplitItems(const std::string& d) {
  std::vector<Chars> items;
  Chars cur;
  // any is separate from cur being empty because '' is an item without characters; it goes on to
  // ParseItem, which rejects it with "no path".
  bool quoted = false, bracket = false, any = false;
  for (char c : d) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if (!quoted && !bracket && IsBlank(c)) {
      if (any) items.push_back(std::move(cur));
      cur.clear();
      any = false;
      continue;
    }
    // Blanks inside brackets stay in the item, so t/[1777 age=2y] is one item. This is a flag, not
    // a depth: the first unquoted ']' ends it.
    if (!quoted && c == '[') bracket = true;
    if (!quoted && c == ']') bracket = false;
    cur.push_back({c, quoted});
    any = true;
  }
  if (quoted) return Errorf("tree description: unterminated quote in '{}'", Text(cur));
  if (bracket) return Errorf("tree description: unterminated '[' in '{}'", Text(cur));
  if (any) items.push_back(std::move(cur));
  return items;
}

// The clean relative form of a path: no empty or "." elements.
Result<std::string> CleanPath(const std::string& p) {
  std::string out, elem;
  // Ends one path element: /a/./l gives a/l, while ".." is refused so that a path cannot climb
  // above the root.
  auto flush = [&]() -> Error {
    if (elem == "..") return NewError("'..' in a path");
    if (!elem.empty() && elem != ".") out += (out.empty() ? "" : "/") + elem;
    elem.clear();
    return nullptr;
  };
  for (char c : p) {
    if (c == '/') {
      if (Error e = flush()) return e;
    } else {
      elem += c;
    }
  }
  if (Error e = flush()) return e;
  return out;
}

bool ParseUint(const std::string& s, uint64_t& out, int base = 10) {
  if (s.empty()) return false;
  for (char c : s) {
    // strtoull would accept a sign or leading blanks and stop quietly at a bad character, so each
    // character is checked first.
    if (base == 8 ? (c < '0' || c > '7') : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  out = std::strtoull(s.c_str(), nullptr, base);
  return true;
}

bool ParsePair(const std::string& s, uint32_t& a, uint32_t& b) {
  std::size_t colon = s.find(':');
  uint64_t x, y;
  if (colon == std::string::npos || !ParseUint(s.substr(0, colon), x) || !ParseUint(s.substr(colon + 1), y)) {
    return false;
  }
  a = static_cast<uint32_t>(x);
  b = static_cast<uint32_t>(y);
  return true;
}

bool ParseAge(const std::string& s, int64_t& out) {
  static const std::map<char, int64_t> kUnits = {
      {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'y', 365 * 86400}};
  if (s.empty()) return false;
  int64_t unit = 1;
  std::string digits = s;
  // 2h becomes 2 * 3600 = 7200. In 3w the last letter is no unit, stays in digits and makes
  // ParseUint fail.
  if (auto it = kUnits.find(s.back()); it != kUnits.end()) {
    unit = it->second;
    digits.pop_back();
  }
  uint64_t n;
  if (!ParseUint(digits, n)) return false;
  out = static_cast<int64_t>(n) * unit;
  return true;
}

// Applies one attribute word to item; false when it is not one.
bool ApplyAttribute(const std::string& a, TreeItem& item, std::optional<uint64_t>& size, bool& special) {
  uint64_t n;
  // Four octal digits reach at most 07777, the permission, set-id and sticky bits; a longer number
  // is not taken as a mode.
  if (a.size() <= 4 && ParseUint(a, n, 8)) {
    item.mode = static_cast<uint32_t>(n);
    return true;
  }
  uint32_t x, y;
  if (a.rfind("age=", 0) == 0) {
    int64_t age;
    if (!ParseAge(a.substr(4), age)) return false;
    item.age_seconds = age;
    return true;
  }
  if (a.rfind("size=", 0) == 0) {
    if (!ParseUint(a.substr(5), n)) return false;
    // Only noted here: a later word such as socket can still change the type, so ParseItem checks
    // and fills the data after the last word.
    size = n;
    return true;
  }
  if (a == "socket") {
    item.type = XOQType::kSocket;
    special = true;
    return true;
  }
  for (auto [word, type] : {std::pair{"char=", XOQType::kCharacter}, std::pair{"block=", XOQType::kBlock}}) {
    if (a.rfind(word, 0) == 0) {
      if (!ParsePair(a.substr(std::string(word).size()), item.major, item.minor)) return false;
      item.type = type;
      special = true;
      return true;
    }
  }
  if (ParsePair(a, x, y)) {
    item.uid = x;
    item.gid = y;
    return true;
  }
  return false;
}

Result<TreeItem> ParseItem(const Chars& s) {
  const std::string whole = Text(s);
  auto fail = [&](const std::string& why) { return Errorf("tree description: '{}': {}", whole, why); };
  TreeItem item;

  // Attributes: the bracketed tail.
  std::size_t end = s.size();
  std::string attrs;
  bool has_attrs = false;
  if (IsOp(s, s.size() - 1, ']')) {
    std::size_t open = 0;
    while (open < s.size() && !IsOp(s, open, '[')) ++open;
    if (open == s.size()) return fail("']' without '['");
    attrs = Text(s, open + 1, s.size() - 1);
    has_attrs = true;
    end = open;
  }

  // The body: the first operator, else a trailing marker.
  Chars body(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(end));
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (IsOp(body, k, '[') || IsOp(body, k, ']')) return fail("brackets inside a name or text (quote them)");
  }
  bool has_data = false;
  std::string path;
  std::size_t i = 0;
  // The leftmost operator wins and the rest is plain text: f=a->b is a file holding a->b. "=>" is
  // tested before "=", or h=>a/f would become a file holding >a/f.
  for (; i < body.size(); ++i) {
    if (IsOp(body, i, '-') && IsOp(body, i + 1, '>')) {
      item.type = XOQType::kSymlink;
      item.data = Text(body, i + 2);
      if (item.data.empty()) return fail("a symbolic link needs a target");
      break;
    }
    if (IsOp(body, i, '=') && IsOp(body, i + 1, '>')) {
      item.hard_link = true;
      Result<std::string> target = CleanPath(Text(body, i + 2));
      if (!target.ok()) return fail(ErrorText(target.err));
      if (target.value.empty()) return fail("a hard link needs a target");
      item.data = target.value;
      break;
    }
    if (IsOp(body, i, '=')) {
      item.data = Text(body, i + 1);
      // Set even for f= with empty text, so that size= and the special types are refused there
      // too.
      has_data = true;
      break;
    }
  }
  if (i < body.size()) {
    path = Text(body, 0, i);
  } else if (!body.empty() && IsOp(body, body.size() - 1, '|')) {
    item.type = XOQType::kNamedPipe;
    path = Text(body, 0, body.size() - 1);
  } else if (!body.empty() && IsOp(body, body.size() - 1, '/')) {
    item.type = XOQType::kDirectory;
    // The slash stays in path and CleanPath drops it; for / or ./ that leaves an empty path,
    // allowed only for a directory.
    path = Text(body);
  } else {
    path = Text(body);
  }
  Result<std::string> clean = CleanPath(path);
  if (!clean.ok()) return fail(ErrorText(clean.err));
  item.path = clean.value;
  if (item.path.empty() && item.type != XOQType::kDirectory) return fail("no path");

  if (has_attrs) {
    if (item.hard_link) return fail("a hard link takes no attributes");
    std::optional<uint64_t> size;
    bool special = false;
    // ApplyAttribute overwrites the type, so the one from the body is kept; without it
    // d/[char=1:3] would pass as a device.
    const XOQType before = item.type;
    std::string word;
    // Runs one step past the end to apply the last word. Empty words, as between a comma and a
    // blank, are skipped.
    for (std::size_t k = 0; k <= attrs.size(); ++k) {
      if (k == attrs.size() || attrs[k] == ',' || IsBlank(attrs[k])) {
        if (!word.empty() && !ApplyAttribute(word, item, size, special)) return fail("unknown attribute " + word);
        word.clear();
      } else {
        word += attrs[k];
      }
    }
    if (special && (before != XOQType::kRegular || has_data)) return fail("only a plain name can be a special file");
    if (size) {
      if (item.type != XOQType::kRegular || has_data) return fail("size= is for a regular file without text");
      item.data.assign(*size, 'x');
    }
  }
  return item;
}

}  // namespace

Result<std::vector<TreeItem>> ParseTreeDescription(const std::string& description) {
  Result<std::vector<Chars>> split = SplitItems(description);
  if (!split.ok()) return split.err;
  std::vector<TreeItem> items;
  std::map<std::string, XOQType> types;
  for (const Chars& s : split.value) {
    Result<TreeItem> item = ParseItem(s);
    if (!item.ok()) return item.err;
    if (item.value.hard_link) {
      // Both the key and the link target went through CleanPath, so h=>/a/f finds a/f. When no
      // earlier item has that path the type stays kRegular.
      auto it = types.find(item.value.data);
      if (it != types.end()) item.value.type = it->second;
      if (item.value.type == XOQType::kDirectory) {
        return Errorf("tree description: '{}': a hard link to a directory", Text(s));
      }
    }
    types[item.value.path] = item.value.type;
    items.push_back(std::move(item.value));
  }
  return items;
}

uint32_t DefaultPerm(XOQType t) {
  switch (t) {
    case XOQType::kDirectory: return 0755;
    case XOQType::kSymlink: return 0777;
    default: return 0644;
  }
}

}  // namespace xoq::testsupport
