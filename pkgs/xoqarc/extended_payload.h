// The payloads of extended headers: PAX records ('x' for the next entry,
// 'g' for all later ones) and GNU long names ('L') and long link names
// ('K').
#ifndef XOQARC_EXTENDED_PAYLOAD_H_
#define XOQARC_EXTENDED_PAYLOAD_H_

#include <string_view>

#include "pkgs/xoqarc/pax_record.h"
#include "pkgs/xoqarc/type_flag.h"

namespace xoq::xoqarc {

// The records of a payload. 'L' and 'K' give a "path" or "linkpath" record
// with the payload's text up to its first NUL (none for an empty text).
// 'x' and 'g' are read record by record; a malformed one fails with
// "'REST' is not a pax record", "'REST' cannot parse length" or "'REST'
// invalid length" (REST being the payload from that record on), and a value
// that does not convert with addPaxRecordValue's error. Any other type fails
// with "parseExtendedPayload: unrecognized typeflag".
Result<paxRecordMap> parseExtendedPayload(TypeFlag type, std::string_view payload);

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTENDED_PAYLOAD_H_
