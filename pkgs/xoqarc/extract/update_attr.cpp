#include "pkgs/xoqarc/extract/update_attr.h"

#include <string>

#include "pkgs/xoqarc/extract/change_attr.h"
#include "pkgs/xoqcore/common/debug_log.h"

namespace xoq::xoqarc {

namespace {

constexpr uint32_t kSetIdBits = mode::kSetuid | mode::kSetgid;
constexpr uint32_t kOwnerWriteSearch = 0300;

// The set-id bits of ids that the object's present owner and group allow:
// set-user-id for the archived owner only, set-group-id for the archived
// group only (anyone else would get a program that runs as them). An owner
// that cannot be read allows neither.
uint32_t SetIdBitsForOwner(const FilePtr& object, const Header& header, uint32_t ids) {
  FilePtr fresh = object;
  if (auto* c = dynamic_cast<CopiableFile*>(object.get())) fresh = c->CopyWithoutAttrs();
  Result<AttributesPtr> cur = fresh->Attributes();
  if (!cur.ok() || !cur.value) return 0;
  if (cur.value->UID() != std::to_string(header.UID())) ids &= ~mode::kSetuid;
  if (cur.value->GID() != std::to_string(header.GID())) ids &= ~mode::kSetgid;
  return ids;
}

}  // namespace

Error updateAttr(ExtractShared& shared, Entry* entry, const FilePtr& object) {
  const Header& header = *entry->GetHeader();
  const bool missing_parent = entry->IsMissingParent();
  const bool is_dir = object->Type() == XOQType::kDirectory;

  AttributesBuilder rec;
  const bool owner_given = shared.sameOwner && !missing_parent;
  if (owner_given) SetUIDAndGID(rec, header);

  uint32_t mode = ExtractedMode(header, shared.samePermissions);
  // The kind bit as the backends report it, so that an unchanged mode is
  // seen as unchanged (a made-up parent's mode holds permissions only).
  if (is_dir) mode |= mode::kDir;
  uint32_t ids = mode & kSetIdBits;
  // With the owner given, the change sets it before the mode, and a
  // failure to set it leaves the mode unchanged.
  if (ids != 0 && !owner_given) ids = SetIdBitsForOwner(object, header, ids);
  mode = (mode & ~kSetIdBits) | ids;
  rec.AddModTime(header.ModTime());

  if (!is_dir) {
    rec.AddMode(mode);
    Error err = ChangeAttr(object, rec);
    if (err) debuglog::Logf("error in changing attributes during update for {}: {}\n", header.Name(), ErrorText(err));
    return err;
  }

  const bool too_strict = (mode & kOwnerWriteSearch) != kOwnerWriteSearch;
  const uint32_t now_mode = mode | kOwnerWriteSearch;
  rec.AddMode(now_mode);
  if (too_strict) {
    debuglog::Logf("Directory {} permissions are too strict. Setting to {}. Finalizer will reset to {}", header.Name(),
                   FileModeToString(now_mode), FileModeToString(mode));
  }
  Error err = ChangeAttr(object, rec);
  if (err) debuglog::Logf("error in changing attributes during update for {}: {}\n", header.Name(), ErrorText(err));
  // A member directory ends with its own mode and time, set after all
  // below it is made; a made-up parent gets its final mode there only when
  // the one set now is wider.
  if (!missing_parent || too_strict) {
    AttributesBuilder final_attrs;
    final_attrs.AddMode(err && owner_given ? mode & ~kSetIdBits : mode);
    if (!missing_parent) final_attrs.AddModTime(header.ModTime());
    shared.finalizer->AddFile(object, final_attrs);
  }
  return err;
}

}  // namespace xoq::xoqarc
