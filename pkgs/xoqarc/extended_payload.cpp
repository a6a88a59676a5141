/*
 * Turns the payload of an extended header into a map of pax records. The type flag picks the
 * reading: a GNU long name is one text filed under the matching pax key, a pax payload is a run of
 * length-prefixed records. The first failure ends the parse with an error in place of the records
 * read so far.
 */
#include "pkgs/xoqarc/extended_payload.h"

#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"

namespace xoq::xoqarc {
namespace {

Result<paxRecordMap> ParseGnu(TypeFlag type, std::string_view payload) {
  paxRecordMap records;
  // GNU tar ends the name with a NUL that its size counts; an empty name
  // (a payload of size 0 has not even the NUL) names nothing.
  std::string_view text = TextOf(payload);
  if (text.empty()) return records;
  if (Error err = addPaxRecordValue(records, type == TypeGnuExtendedLongName ? "path" : "linkpath", text)) return err;
  return records;
}

Result<paxRecordMap> ParsePax(std::string_view rest) {
  paxRecordMap records;
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || space == 0 || space == rest.size() - 1) {
      return Errorf("'{}' is not a pax record", rest);
    }
    Result<uint64_t> length = parseDecimal(rest.substr(0, space), kMaxUint64);
    if (length.err) return Errorf("'{}' cannot parse length", rest);
    // The length counts the whole record: its digits, the space, the body and one closing byte.
    // "12 path=a/b\n" has space = 2 and n = 12, so the body is the 8 bytes from offset 3. A length
    // below space + 2 would make the body's size wrap around.
    if (length.value > rest.size() || length.value < space + 2) return Errorf("'{}' invalid length", rest);
    std::size_t n = static_cast<std::size_t>(length.value);
    std::string_view body = rest.substr(space + 1, n - space - 2);
    std::size_t eq = body.find('=');
    // The first '=' splits key from value, so a value may itself contain '='.
    if (eq == std::string_view::npos) return Errorf("'{}' is not a pax record", body);
    if (Error err = addPaxRecordValue(records, body.substr(0, eq), body.substr(eq + 1))) return err;
    rest.remove_prefix(n);
  }
  return records;
}

}  // namespace

Result<paxRecordMap> parseExtendedPayload(TypeFlag type, std::string_view payload) {
  switch (type) {
    case TypeGnuExtendedLongLink:
    case TypeGnuExtendedLongName:
      return ParseGnu(type, payload);
    case TypeExtendedGlobal:
    case TypeExtendedLocal:
      return ParsePax(payload);
    default:
      return NewError("parseExtendedPayload: unrecognized typeflag");
  }
}

}  // namespace xoq::xoqarc
