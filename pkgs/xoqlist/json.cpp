/*
 * Turns one entry's record into a compact JSON object and maps mode-word kind bits to POSIX type
 * codes. AppendJson writes fixed key text and sends string fields through AppendJsonString and
 * numbers through the integer helpers. All the writers append to the caller's string and leave
 * what it already holds in place.
 */
#include "pkgs/xoqlist/json.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/fs/file_types.h"
#include "pkgs/xoqlist/utf8.h"

namespace xoq::xoqlist {

uint32_t FileType(uint32_t m) {
  constexpr uint32_t kKinds = mode::kDir | mode::kSymlink | mode::kDevice | mode::kNamedPipe |
                              mode::kSocket | mode::kCharDevice | mode::kIrregular;
  // Permission and set-id bits are not kinds, so 0644 counts as a regular file.
  if ((m & kKinds) == 0) return 0x8000;
  if (m & mode::kDir) return 0x4000;
  // Must come before the device test: a mode with both bits set is a character device and gives
  // 0x2000, not 0x6000.
  if (m & mode::kCharDevice) return 0x2000;
  if (m & mode::kDevice) return 0x6000;
  if (m & mode::kSymlink) return 0xA000;
  if (m & mode::kSocket) return 0xC000;
  if (m & mode::kNamedPipe) return 0x1000;
  return 0;
}

namespace {

// Bytes that need no escape and are plain ASCII.
constexpr bool Plain(unsigned char c) {
  // 0x7f passes as plain, since JSON does not require it to be escaped.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Writes four hex digits, highest first, so v must fit in 16 bits; callers pass ASCII bytes,
// U+2028, U+2029 or U+FFFD.
void AppendU(uint32_t v, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char b[6] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out->append(b, 6);
}

void AppendUint(uint64_t v, std::string* out) {
  // The longest value has 20 digits, and format_to adds no terminator, so the length comes from
  // the returned end.
  char b[24];
  char* end = fmt::format_to(b, "{}", v);
  out->append(b, end - b);
}

void AppendInt(int64_t v, std::string* out) {
  char b[24];
  char* end = fmt::format_to(b, "{}", v);
  out->append(b, end - b);
}

}  // namespace

void AppendJsonString(std::string_view s, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out->push_back('"');
  std::size_t start = 0;  // first byte of the pending plain run
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (Plain(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out->append(s.data() + start, i - start);
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default: AppendU(c, out); break;
      }
      start = ++i;
      continue;
    }
    uint32_t cp;
    bool valid;
    std::size_t len = utf8::Decode(p + i, n - i, &cp, &valid);
    // A valid character stays in the pending run as raw UTF-8; the two line separators are valid
    // but still escaped.
    if (valid && cp != 0x2028 && cp != 0x2029) {
      i += len;
      continue;
    }
    out->append(s.data() + start, i - start);
    AppendU(cp, out);  // U+FFFD for an invalid byte
    i += len;
    start = i;
  }
  out->append(s.data() + start, n - start);
  out->push_back('"');
}

void AppendJson(const Json& r, std::string* out) {
  out->append("{\"path\":");
  AppendJsonString(r.Path, out);
  out->append(",\"dirid\":");
  AppendUint(r.Dirid, out);
  out->append(",\"fileid\":");
  AppendUint(r.Fileid, out);
  out->append(",\"filetype\":");
  AppendUint(r.Filetype, out);
  out->append(",\"mode\":");
  AppendUint(r.Mode, out);
  out->append(",\"nlink\":");
  AppendUint(r.Nlink, out);
  out->append(",\"uid\":");
  AppendJsonString(r.Uid, out);
  out->append(",\"gid\":");
  AppendJsonString(r.Gid, out);
  out->append(",\"size\":");
  AppendUint(r.Size, out);
  out->append(",\"atime\":");
  AppendInt(r.Atime, out);
  out->append(",\"mtime\":");
  AppendInt(r.Mtime, out);
  out->append(",\"ctime\":");
  AppendInt(r.Ctime, out);
  out->push_back('}');
}

}  // namespace xoq::xoqlist
