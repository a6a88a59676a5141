// Parsers of xoqlist's output for its end-to-end tests (test code only): the
// blocks of a recursive listing and the fields of a long-format line.
#ifndef CMD_XOQLIST_LISTING_PARSERS_H_
#define CMD_XOQLIST_LISTING_PARSERS_H_

#include <set>
#include <string>
#include <vector>

namespace xoq::e2e {

// Splits a recursive listing into its blocks (separated by one empty line).
inline std::multiset<std::string> Blocks(const std::string& text) {
  std::multiset<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) {
      out.insert(text.substr(start));
      break;
    }
    out.insert(text.substr(start, end + 1 - start));
    start = end + 2;
  }
  return out;
}

// Whitespace-separated fields of a long-format line: the first n tokens,
// then the rest of the line after exactly one blank (the name column, which
// may hold blanks of its own).
inline std::vector<std::string> LongFields(const std::string& line, int n = 8) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  out.push_back(pos < line.size() ? line.substr(pos + 1) : "");
  return out;
}

}  // namespace xoq::e2e

#endif  // CMD_XOQLIST_LISTING_PARSERS_H_
