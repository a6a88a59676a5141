// PAX extended records: "LENGTH KEYWORD=VALUE\n", LENGTH counting every byte
// of the record, its own digits included.
//
// Times are decimal seconds since 1970 with an optional fraction of up to
// nine digits. A time before 1970 is written and read in sign and magnitude,
// as GNU tar does: "-1.5" is one and a half seconds before 1970 (not -1 plus
// half a second).
#ifndef XOQARC_PAX_RECORD_H_
#define XOQARC_PAX_RECORD_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::xoqarc {

// One kept record's value: a text, a number or a time.
struct paxRecordValue {  // NOLINT: the record's name
  std::variant<std::string, uint64_t, Timespec> value;

  const std::string& strVal() const { return std::get<std::string>(value); }
  uint64_t intVal() const { return std::get<uint64_t>(value); }
  Timespec timeVal() const { return std::get<Timespec>(value); }
};

// Keyword to value; a later record of a keyword replaces the earlier one.
using paxRecordMap = std::map<std::string, paxRecordValue, std::less<>>;

// Converts and stores one record. "path", "linkpath", "uname" and "gname"
// keep their text up to its first NUL; "uid" and "gid" (below 2^32-1) and
// "size" (at most 2^63-1) are decimal numbers; "atime", "ctime" and "mtime"
// are times. A value that does not convert fails with "invalid pax record
// KEYWORD: REASON". Any other keyword is ignored.
Error addPaxRecordValue(paxRecordMap& records, std::string_view keyword, std::string_view value);

// The record for keyword and value, with its length found by repeating
// until the count of its digits no longer changes.
std::string FormatPaxRecord(std::string_view keyword, std::string_view value);
// The same record appended to out.
void AppendPaxRecord(std::string& out, std::string_view keyword, std::string_view value);

// The time as a record value: "12", "12.5", "12.000000001", "-1.5".
std::string FormatPaxTime(Timespec t);
// The same value appended to out.
void AppendPaxTime(std::string& out, Timespec t);

// Reads a time value: whole seconds (at most 2^63-1, with an optional
// leading "-") and an optional fraction after one ".", padded or cut to
// nine digits. More than one "." fails with "invalid time: 'TEXT'"; the
// numbers fail with the number parser's errors.
Result<Timespec> parsePaxTime(std::string_view text);

}  // namespace xoq::xoqarc

#endif  // XOQARC_PAX_RECORD_H_
