/*
 * Turns an owner/group argument into an attributes builder in three steps: split at the colons,
 * classify each part by its plus sign, then resolve what is still text through the look-ups. Each
 * part carries its state in its kind and text, and resolving overwrites a name with its id in
 * place. An empty text means "leave alone" from start to end.
 */
#include "cmd/xoqclaim/owner_spec.h"

#include <vector>

#include "pkgs/xoqcore/cmdline/strict_number.h"

namespace xoq::xoqclaim {

namespace {

// (uid_t)-1 and (gid_t)-1: "no change" to the system calls.
constexpr uint64_t kNoChangeId = 0xFFFFFFFFu;

// The id text is: unsigned decimal digits of at most 32 bits.
std::optional<uint64_t> IdNumber(std::string_view text) {
  Result<uint64_t> n = cmdline::ParseStrictUint(text, 32);
  if (n.err) return std::nullopt;
  return n.value;
}

// Meant to run once per part: a resolved name keeps kind kText, so a second call would look its id
// up as a name.
Error ResolvePart(ModifierPart& part, const IdLookup& lookup, const char* what) {
  switch (part.kind) {
    case ModifierPart::Kind::kNumber:
      return nullptr;
    case ModifierPart::Kind::kNoId:
      return Errorf("cannot find {}: {}", what, part.text);
    case ModifierPart::Kind::kText:
      break;
  }
  if (part.text.empty()) return nullptr;
  // The look-up comes before the number check, so a user named "123" wins over uid 123.
  if (std::optional<std::string> id = lookup(part.text)) {
    part.text = std::move(*id);
    return nullptr;
  }
  std::optional<uint64_t> n = IdNumber(part.text);
  // 4294967295 fits in 32 bits and passes the parse, so it needs its own test.
  if (!n || *n == kNoChangeId) return Errorf("cannot find {}: {}", what, part.text);
  return nullptr;
}

}  // namespace

ModifierPart ParseLeadingPlus(const std::string& part) {
  ModifierPart out;
  out.text = part;
  if (part.size() < 2 || part[0] != '+') return out;
  std::optional<uint64_t> n = IdNumber(std::string_view(part).substr(1));
  // The text keeps its "+" here and stays kText, so it is still tried as a name.
  if (!n) return out;
  if (*n == kNoChangeId) {
    out.kind = ModifierPart::Kind::kNoId;
    return out;
  }
  out.text = part.substr(1);
  out.kind = ModifierPart::Kind::kNumber;
  return out;
}

Result<XoqclaimModifier> ParseModifier(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    // "alice:" gives "alice" and "", while "" gives one empty part, so parts[0] always exists.
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 2) return NewError("more than one ':' in owner/group argument");
  XoqclaimModifier m;
  m.owner = ParseLeadingPlus(parts[0]);
  if (parts.size() == 2) m.group = ParseLeadingPlus(parts[1]);
  return m;
}

Error XoqclaimModifier::ResolveOwner(const IdLookup& users) { return ResolvePart(owner, users, "user"); }

Error XoqclaimModifier::ResolveGroup(const IdLookup& groups) { return ResolvePart(group, groups, "group"); }

Error XoqclaimModifier::ResolveModifier(const IdLookups& lookups) {
  // After an owner failure the group is never looked up.
  if (Error err = ResolveOwner(lookups.users)) return err;
  return ResolveGroup(lookups.groups);
}

Result<AttributesBuilder> GetAttributesBuilder(const std::string& text, const IdLookups& lookups) {
  Result<XoqclaimModifier> m = ParseModifier(text);
  if (m.err) return Errorf("invalid mode: {}", Wrap(m.err));
  if (Error err = m.value.ResolveModifier(lookups)) return err;
  AttributesBuilder b;
  // Skipping an empty part leaves its "has" mark unset.
  if (!m.value.owner.text.empty()) b.AddUID(m.value.owner.text);
  if (!m.value.group.text.empty()) b.AddGID(m.value.group.text);
  return b;
}

}  // namespace xoq::xoqclaim
