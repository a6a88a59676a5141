/*
 * Works on names as text alone, without looking at the file system. SplitMemberPath takes the
 * unsafe prefix off first, then checks both pieces for ".." and builds the destination from the
 * rest. The functions that work part by part share one splitter, which drops empty parts.
 */
#include "pkgs/xoqarc/extract/extract_names.h"

#include "pkgs/xoqarc/operations/unsafe_prefix.h"

namespace xoq::xoqarc {

namespace {

// Calls fn with each part of path that is not empty.
template <class F>
void ForEachPart(std::string_view path, F&& fn) {
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) fn(path.substr(i, j - i));
    // For "a//b", i goes 0, 2, 3, 5: the empty part at 2 is skipped, and 5 is past the end.
    i = j + 1;
  }
}

}  // namespace

std::string DestinationPath(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  ForEachPart(name, [&](std::string_view part) {
    if (part == ".") return;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  });
  return out;
}

bool HasDotDotPart(std::string_view path) {
  bool found = false;
  ForEachPart(path, [&](std::string_view part) { found = found || part == ".."; });
  return found;
}

MemberPath SplitMemberPath(std::string_view name) {
  UnsafePrefixSplit s = GetPathWithoutUnsafePrefixes(name);
  MemberPath p;
  // The prefix is searched as plain text, so "x../" counts, while the rest is compared part by
  // part, so "a..b/c" passes.
  p.dotdot = s.prefix.find("..") != std::string::npos || HasDotDotPart(s.rest);
  p.dest = DestinationPath(s.rest);
  p.prefix = std::move(s.prefix);
  return p;
}

std::vector<std::string> PathParts(std::string_view dest) {
  std::vector<std::string> parts;
  ForEachPart(dest, [&](std::string_view part) { parts.emplace_back(part); });
  return parts;
}

std::string_view DirPart(std::string_view dest) {
  // Expects a reduced path: "a/" would give "a" here and an empty base part.
  std::size_t at = dest.rfind('/');
  return at == std::string_view::npos ? std::string_view() : dest.substr(0, at);
}

std::string_view BasePart(std::string_view dest) {
  std::size_t at = dest.rfind('/');
  return at == std::string_view::npos ? dest : dest.substr(at + 1);
}

bool IsUnsafeLinkTarget(std::string_view t) {
  auto ends_with = [&](std::string_view s) { return t.size() >= s.size() && t.substr(t.size() - s.size()) == s; };
  return t.substr(0, 1) == "/" || t.substr(0, 3) == "../" || ends_with("/..") ||
         t.find("/../") != std::string_view::npos || t == "..";
}

}  // namespace xoq::xoqarc
