#include "pkgs/xoqlist/output/element.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqlist/output/element_pool.h"
#include "pkgs/xoqlist/utf8.h"

namespace xoq::xoqlist::output {

namespace {

std::size_t CopyNameChecked(const NameCopyingFile& entry, char (&buf)[kSortKeyCapacity]) {
  std::size_t n = entry.CopyName(buf, kSortKeyCapacity);
  if (n > kSortKeyCapacity) Panic(fmt::format("filename is too long - {}", n));
  return n;
}

}  // namespace

std::size_t CopySortKey(const File& entry, char (&buf)[kSortKeyCapacity]) {
  if (const NameCopyingFile* nc = entry.AsNameCopyingFile()) return CopyNameChecked(*nc, buf);
  // Decorators and fakes that do not copy names: key by Name().
  const std::string& name = entry.Name();
  std::size_t n = std::min(name.size(), kSortKeyCapacity);
  std::memcpy(buf, name.data(), n);
  return n;
}

void ElementInfo::LoadFilename(const NameCopyingFile& entry) {
  // Copied through the stack so the buffer grows by the name alone, not
  // by the most a name may take.
  char name[kSortKeyCapacity];
  std::size_t n = CopyNameChecked(entry, name);
  key_at = static_cast<uint32_t>(text.size());
  text.append(name, n);
  key_end = static_cast<uint32_t>(text.size());
}

void ElementInfo::LoadFilename(const File& entry) {
  char name[kSortKeyCapacity];
  std::size_t n = CopySortKey(entry, name);
  key_at = static_cast<uint32_t>(text.size());
  text.append(name, n);
  key_end = static_cast<uint32_t>(text.size());
}

void ElementInfo::Release() { ElementInfoPool::Put(this); }

void ReleaseAll(ElementList& list) {
  for (ElementInfo* e : list) ElementInfoPool::Put(e);
  list.clear();
}

int CountCodePoints(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  int count = 0;
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most names and every number are ASCII.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        count += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
    } else {
      uint32_t cp;
      bool valid;
      i += utf8::Decode(p + i, n - i, &cp, &valid);
    }
    ++count;
  }
  return count;
}

}  // namespace xoq::xoqlist::output
