#include "cmd/xoqclaim/owner_spec.h"

#include <charconv>
#include <vector>

namespace xoq::xoqclaim {

namespace {

// (uid_t)-1 and (gid_t)-1: "no change" to the system calls.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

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
  if (std::optional<std::string> id = lookup(part.text)) {
    part.text = std::move(*id);
    return nullptr;
  }
  std::optional<uint32_t> n = ParseUint32Decimal(part.text);
  if (!n || *n == kNoId) return Errorf("cannot find {}: {}", what, part.text);
  return nullptr;
}

}  // namespace

std::optional<uint32_t> ParseUint32Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

ModifierPart ParseLeadingPlus(const std::string& part) {
  ModifierPart out;
  out.text = part;
  if (part.size() < 2 || part[0] != '+') return out;
  std::optional<uint32_t> n = ParseUint32Decimal(std::string_view(part).substr(1));
  if (!n) return out;
  if (*n == kNoId) {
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
  if (Error err = ResolveOwner(lookups.users)) return err;
  return ResolveGroup(lookups.groups);
}

Result<AttributesBuilder> GetAttributesBuilder(const std::string& text, const IdLookups& lookups) {
  Result<XoqclaimModifier> m = ParseModifier(text);
  if (m.err) return Errorf("invalid mode: {}", Wrap(m.err));
  if (Error err = m.value.ResolveModifier(lookups)) return err;
  AttributesBuilder b;
  if (!m.value.owner.text.empty()) b.AddUID(m.value.owner.text);
  if (!m.value.group.text.empty()) b.AddGID(m.value.group.text);
  return b;
}

}  // namespace xoq::xoqclaim
