/*
 * Writes and reads PAX records. The Append functions build the text directly at the end of the
 * caller's string, and the Format functions wrap them for a fresh string. In the other direction
 * addPaxRecordValue picks a conversion by keyword, using parsePaxTime for times, and stores the
 * typed value. Negative times need care both ways: Timespec rounds its seconds down, while the
 * text uses sign and magnitude.
 */
#include "pkgs/xoqarc/pax_record.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"

namespace xoq::xoqarc {
namespace {

constexpr int64_t kNanos = 1000000000;

std::size_t DecimalDigits(std::size_t v) {
  std::size_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

Result<uint64_t> RecordNumber(std::string_view keyword, std::string_view value, uint64_t max) {
  Result<uint64_t> r = parseDecimal(value, max);
  if (r.err) return Errorf("invalid pax record {}: {}", keyword, Wrap(r.err));
  return r.value;
}

}  // namespace

// The value is converted before the map is touched, so a failing record leaves an earlier one of
// the same keyword in place.
Error addPaxRecordValue(paxRecordMap& records, std::string_view keyword, std::string_view value) {
  if (keyword == "path" || keyword == "linkpath" || keyword == "uname" || keyword == "gname") {
    records.insert_or_assign(std::string(keyword), paxRecordValue{std::string(TextOf(value))});
    return nullptr;
  }
  if (keyword == "uid" || keyword == "gid" || keyword == "size") {
    Result<uint64_t> r = RecordNumber(keyword, value, keyword == "size" ? kMaxTarSize : kMaxTarId);
    if (r.err) return r.err;
    records.insert_or_assign(std::string(keyword), paxRecordValue{r.value});
    return nullptr;
  }
  if (keyword == "atime" || keyword == "ctime" || keyword == "mtime") {
    Result<Timespec> t = parsePaxTime(value);
    if (t.err) return Errorf("invalid pax record {}: {}", keyword, Wrap(t.err));
    records.insert_or_assign(std::string(keyword), paxRecordValue{t.value});
    return nullptr;
  }
  return nullptr;
}

// A header's records are made for every entry on the walker's tasks: the
// digits are written by hand, into the caller's buffer, with no text made
// on the way (formatting them took about a third of an entry's
// instructions).
namespace {
// Writes the decimal digits of v (20 at most) backwards from end; gives
// where they begin.
char* DecimalDigitsBefore(char* end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}
}  // namespace

void AppendPaxRecord(std::string& out, std::string_view keyword, std::string_view value) {
  // The 3 stands for the space, the "=" and the newline.
  std::size_t base = keyword.size() + value.size() + 3;
  std::size_t digits = 1, length = 0;
  // The length counts its own digits, so it is repeated until stable. With a base of 99, one digit
  // gives 100, which has three digits, giving 102; that also has three digits, and the loop ends.
  for (;;) {
    std::size_t next = base + digits;
    if (next == length) break;
    length = next;
    digits = DecimalDigits(length);
  }
  char buf[20];
  char* const end = buf + sizeof buf;
  const char* from = DecimalDigitsBefore(end, length);
  const std::size_t at = out.size();
  // Growing out may move its storage, so keyword and value must not be views into out.
  out.resize(at + length);
  char* p = out.data() + at;
  p = std::copy(from, static_cast<const char*>(end), p);
  *p++ = ' ';
  p = std::copy(keyword.begin(), keyword.end(), p);
  *p++ = '=';
  p = std::copy(value.begin(), value.end(), p);
  *p = '\n';
}

std::string FormatPaxRecord(std::string_view keyword, std::string_view value) {
  std::string out;
  AppendPaxRecord(out, keyword, value);
  return out;
}

void AppendPaxTime(std::string& out, Timespec t) {
  bool negative = t.sec < 0;
  uint64_t sec;
  int64_t nsec = t.nsec;
  if (negative) {
    // The magnitude of a time whose seconds are rounded down.
    sec = static_cast<uint64_t>(-(t.sec + 1)) + (nsec == 0 ? 1 : 0);
    nsec = nsec == 0 ? 0 : kNanos - nsec;
  } else {
    sec = static_cast<uint64_t>(t.sec);
  }
  // Sign, seconds, "." and nine digits at most.
  char buf[32];
  // The 21 bytes before the point hold a sign and 20 digits; the point and nine more digits fit in
  // the 11 after it.
  char* const point = buf + 21;
  char* from = DecimalDigitsBefore(point, sec);
  if (negative) *--from = '-';
  if (nsec == 0) {
    out.append(from, point);
    return;
  }
  if (nsec < 0 || nsec >= kNanos) {
    // Not a time the system gives; written as it always was.
    std::string frac = fmt::format("{:09d}", nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.append(from, point);
    out.push_back('.');
    out.append(frac);
    return;
  }
  *point = '.';
  char* frac = point + 1;
  // Filling from the right keeps leading zeros: 1 nanosecond becomes "000000001".
  for (int i = 8; i >= 0; --i) {
    frac[i] = static_cast<char>('0' + nsec % 10);
    nsec /= 10;
  }
  // nsec is not zero here, so trimming the trailing zeros leaves at least one digit.
  std::size_t n = 9;
  while (n > 0 && frac[n - 1] == '0') --n;
  out.append(from, frac + n);
}

std::string FormatPaxTime(Timespec t) {
  std::string out;
  AppendPaxTime(out, t);
  return out;
}

Result<Timespec> parsePaxTime(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot != std::string_view::npos && text.find('.', dot + 1) != std::string_view::npos) {
    return Errorf("invalid time: '{}'", text);
  }
  std::string_view whole = text.substr(0, dot);
  // The sign is kept apart from the number, since "-0.5" has whole seconds of 0 and would
  // otherwise lose it.
  bool negative = !whole.empty() && whole[0] == '-';
  if (negative) whole.remove_prefix(1);
  Result<uint64_t> sec = parseDecimal(whole, INT64_MAX);
  if (sec.err) return sec.err;
  int64_t nsec = 0;
  if (dot != std::string_view::npos) {
    std::string frac(text.substr(dot + 1, 9));
    // "5" is padded to "500000000", so the digits read directly as nanoseconds. An empty fraction,
    // as in "1.", becomes zero.
    frac.resize(9, '0');
    Result<uint64_t> n = parseDecimal(frac, kNanos - 1);
    if (n.err) return n.err;
    nsec = static_cast<int64_t>(n.value);
  }
  int64_t s = static_cast<int64_t>(sec.value);
  if (!negative) return Timespec{s, nsec};
  if (nsec == 0) return Timespec{-s, 0};
  // Back to seconds rounded down: "-1.5" gives {-2, 500000000}. Even for the largest s, -s - 1
  // still fits in int64_t.
  return Timespec{-s - 1, kNanos - nsec};
}

}  // namespace xoq::xoqarc
