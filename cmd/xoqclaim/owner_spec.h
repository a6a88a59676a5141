// The OWNER[:GROUP] argument (and --from's CUR_USR:CUR_GRP): parsed and
// resolved into the owner and group ids to set, before any operand is
// touched.
//
// Grammar:
//   OWNER            owner only; the group is left alone
//   OWNER:           the same (the group is NOT taken from OWNER's login
//                    group, unlike chown)
//   :GROUP           group only
//   OWNER:GROUP      both
//   "" and ":"       nothing to change
//   a:b:c            refused: more than one ':'
// Each non-empty part is, in this order of preference:
//   +DIGITS          that number, never looked up (so "+0" is uid 0 even
//                    where a user is named "0")
//   a name           the id the database gives for it
//   DIGITS           that number, kept as typed ("007" stays "007")
// Numbers are unsigned decimal, at most 32 bits, and never 4294967295:
// the system calls read (uid_t)-1 as "leave unchanged", so accepting it
// would report success for a change never made (and an NFS server would
// be sent it as an owner).
#ifndef CMD_XOQCLAIM_OWNER_SPEC_H_
#define CMD_XOQCLAIM_OWNER_SPEC_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqcore/fs/attributes.h"

namespace xoq::xoqclaim {

// Where names are looked up (tests give fakes; a look-up that fails must
// answer none, like a name that is not found).
struct IdLookups {
  IdLookup users = SystemUserId;
  IdLookup groups = SystemGroupId;
};

// One part of OWNER[:GROUP] as parsing leaves it.
struct ModifierPart {
  enum class Kind {
    kText,    // a name, or digits, still to be resolved
    kNumber,  // "+DIGITS": the digits, final
    kNoId,    // "+4294967295": names no id at all
  };
  std::string text;  // as typed, less the "+" of kNumber
  Kind kind = Kind::kText;
};

// OWNER[:GROUP] during parsing: owner and group, either possibly empty.
struct XoqclaimModifier {
  ModifierPart owner;
  ModifierPart group;

  // Resolves the owner, then the group; the first failure is returned.
  Error ResolveModifier(const IdLookups& lookups);
  // An empty owner stays empty; a name becomes its id; otherwise the text
  // must be a number (not 4294967295) and stays as typed. Failure: "cannot
  // find user: %s" with the text as typed.
  Error ResolveOwner(const IdLookup& users);
  // The same for the group: "cannot find group: %s".
  Error ResolveGroup(const IdLookup& groups);
};

// Classifies one part: "+" followed by a number becomes that number.
ModifierPart ParseLeadingPlus(const std::string& part);

// Splits text at every ":"; more than two parts is the error "more than one
// ':' in owner/group argument".
Result<XoqclaimModifier> ParseModifier(const std::string& text);

// Parses and resolves text into a builder holding the owner id (when the
// owner is not empty) and the group id (when the group is not empty), each
// with its "has" mark, and nothing else. Errors: "invalid mode: %w" around
// the split error, "cannot find user: %s", "cannot find group: %s".
Result<AttributesBuilder> GetAttributesBuilder(const std::string& text, const IdLookups& lookups = {});

}  // namespace xoq::xoqclaim

#endif  // CMD_XOQCLAIM_OWNER_SPEC_H_
