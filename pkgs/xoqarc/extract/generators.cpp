/*
 * Turns an archive entry into an object under its target's parent directory. Files and links are
 * made by trying the creation first; when the name exists and MayReplace allows it, the old object
 * is removed and the creation tried once more. Directories consult the DirTree first, and an
 * existing one is reused, never removed; each directory made or reused goes into the tree, where
 * lookupFile and later directory entries find it. SymlinkGenerator marks placeholder paths in the
 * shared map, and dirGenerator refuses those paths. A delayed link needs GeneratePlaceholder
 * first, whose id GenerateDelayedSymlink checks.
 */
#include "pkgs/xoqarc/extract/generators.h"

#include <fmt/format.h>

#include <chrono>

#include "pkgs/xoqarc/extract/change_attr.h"
#include "pkgs/xoqarc/extract/extract_names.h"
#include "pkgs/xoqarc/extract/header_entry.h"
#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqarc/operations/unsafe_prefix.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/multi_error.h"
#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

const Error errPlaceholderPath = NewError("Not a directory");
const Error errMemberNameContainsDotDot = NewError("Member name contains '..'");

namespace {

// The bits a creation mode may carry: permissions and sticky (CreationMode
// has already dropped the set-id bits; the kind bits are the backend's).
constexpr uint32_t kCreationBits = mode::kPermMask | mode::kSticky;

// Splits the nanoseconds since the epoch into whole seconds and a remainder: 1500000000 ns becomes
// {1, 500000000}.
Timespec Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return Timespec{ns.count() / 1000000000, ns.count() % 1000000000};
}

std::string ChildPath(const FilePtr& parent, const std::string& name) { return parent->Path() + "/" + name; }

// Whether a and b are one object (same file id), as far as their
// attributes tell.
bool SameObject(const FilePtr& a, const FilePtr& b) {
  Result<AttributesPtr> fa = a->Attributes();
  Result<AttributesPtr> fb = b->Attributes();
  // File ids are unique only within a device, so both must match. If either object's attributes
  // cannot be read, the answer is false.
  return fa.ok() && fb.ok() && fa.value && fb.value && fa.value->ID() == fb.value->ID() &&
         fa.value->Device() == fb.value->Device();
}

}  // namespace

bool baseFileGenerator::MayReplace(const Entry* entry) const {
  return existingFileStrategy == kOverwrite || entry->ForceOverwrite();
}

bool baseFileGenerator::IsPlaceholder(const FilePtr& parent, const std::string& name) const {
  // Presence in the map is what counts, not the stored value. The key must be built by ChildPath,
  // as GeneratePlaceholder does, or the lookup misses.
  return isPlaceholder.Get(ChildPath(parent, name)).has_value();
}

// --- regular files ---

Result<FilePtr> regularFileGenerator::Generate(Entry* entry, const Target& at, bool* made) {
  return GenerateForWriting(entry, at, made, nullptr);
}

// A null session selects plain Create, which is how Generate shares this code. The returned file
// can come with a null session, so callers must check for that.
Result<FilePtr> regularFileGenerator::GenerateForWriting(Entry* entry, const Target& at, bool* made,
                                                         FileIOSessionPtr* session) {
  const Header& h = *entry->GetHeader();
  AttributesBuilder attrs;
  attrs.AddMode(CreationMode(h, base_->samePermissions, 0200) & kCreationBits);
  auto create = [&]() -> Result<FilePtr> {
    if (session == nullptr) return at.parent->Create(at.name, attrs);
    Result<CreatedFile> c = at.parent->CreateForWriting(at.name, attrs);
    // Made but not opened: made all the same; the open is tried again
    // with the data, which reports its failure.
    if (c.err && c.value.file && !c.value.session) return c.value.file;
    *session = std::move(c.value.session);
    return {c.value.file, c.err};
  };
  Result<FilePtr> f = create();
  // Only "exists" leads to a removal; after any other failure the object in place is left alone.
  // There is one retry, and its error is final.
  if (f.err && Is(f.err, kErrFileExists) && base_->MayReplace(entry)) {
    Result<FilePtr> old = at.parent->Lookup(at.name);
    if (old.err) return PrepareError(entry, old.err);
    if (Error err = old.value->Remove()) {
      // Removing a directory that still has entries may be reported as "not empty" or, as POSIX
      // also permits, as "exists". Both become "is a directory", which tells the user what blocks
      // the file.
      if ((Is(err, kErrFileExists) && old.value->Type() == XOQType::kDirectory) || Is(err, kErrNotEmpty)) {
        err = kErrIsDirectory;
      }
      return PrepareError(entry, err);
    }
    f = create();
  }
  if (f.err) return {f.value, PrepareError(entry, f.err)};
  if (made != nullptr) *made = true;
  return f;
}

Error regularFileGenerator::PrepareError(Entry*, const Error& err) {
  return ForEachError(err, [](const Error& e) -> Error { return Errorf("Cannot open: {}", Wrap(e)); });
}

// --- directories ---

bool dirGenerator::wasDirCreatedByXoqarc(const std::string& dest) const {
  std::optional<DirMapElementMin> e = dirTree_->Peek(dest);
  return e && e->CreatedByXoqarc;
}

Result<FilePtr> dirGenerator::generateMissingParent(Entry* entry, const Target& at, const FileAttributesSetter& attrs,
                                                    bool* made) {
  // Checked before MakeDir, so a placeholder is never taken for a usable parent.
  if (base_->IsPlaceholder(at.parent, at.name)) return errPlaceholderPath;
  Result<FilePtr> dir = at.parent->MakeDir(at.name, attrs);
  if (dir.ok()) {
    if (Error err = dirTree_->addToTree(at.dest, dir.value, true, true)) return err;
    if (made != nullptr) *made = true;
    return dir;
  }
  if (!Is(dir.err, kErrFileExists)) return dir.err;
  // Something is there already: a directory is used as it is; anything
  // else stays, and the child cannot be made.
  Result<FilePtr> old = at.parent->Lookup(at.name);
  if (old.err) return old.err;
  if (old.value->Type() != XOQType::kDirectory) return errPlaceholderPath;
  // A directory found in place is entered with false as the last argument, against true after
  // MakeDir above; its attributes are not touched and made stays unset.
  if (Error err = dirTree_->addToTree(at.dest, old.value, true, false)) return err;
  return old;
}

// Words the errors of generate in one place, so generate can return them bare. The file is kept
// beside the error, because a directory that was only kept still serves as a parent.
Result<FilePtr> dirGenerator::Generate(Entry* entry, const Target& at, bool* made) {
  Result<FilePtr> dir = generate(entry, at, made);
  if (dir.err) dir.err = PrepareError(entry, dir.err);
  return dir;
}

Result<FilePtr> dirGenerator::generate(Entry* entry, const Target& at, bool* made) {
  const Header& h = *entry->GetHeader();
  AttributesBuilder attrs;
  const Timespec now = Now();
  attrs.AddAccessTime(now).AddModTime(now);
  attrs.AddMode(CreationMode(h, base_->samePermissions, 0300) & kCreationBits);
  // Missing parents branch off before any replacement logic, so neither kOverwrite nor a forced
  // entry can change what exists for them.
  if (entry->IsMissingParent()) return generateMissingParent(entry, at, attrs, made);

  std::optional<DirMapElementMin> known = dirTree_->Peek(at.dest);
  // A path the tree knows already has a directory, so MakeDir is tried only for unknown ones. An
  // "exists" failure falls through to the checks below.
  if (!known) {
    Result<FilePtr> dir = at.parent->MakeDir(at.name, attrs);
    if (dir.ok()) {
      if (Error err = dirTree_->addToTree(at.dest, dir.value, false, true)) return err;
      if (made != nullptr) *made = true;
      return dir;
    }
    if (!Is(dir.err, kErrFileExists)) return dir.err;
  }
  // Covers a directory this run made earlier: with "a/b" before "a" in the archive, "a" is first
  // made as a missing parent and gets its own entry's attributes here. MayReplace is not asked, so
  // this works under kKeepOldFiles too. If Load finds nothing, the path is handled like any
  // existing one.
  if (known && known->CreatedByXoqarc) {
    if (std::optional<DirMapElement> e = dirTree_->Load(at.dest)) {
      if (Error err = ChangeAttr(e->File, attrs)) return err;
      if (Error err = dirTree_->addToTree(at.dest, e->File, false, true)) return err;
      if (made != nullptr) *made = true;  // ours all along
      return e->File;
    }
  }
  // Stands before the MayReplace test, so a directory entry does not displace a placeholder even
  // under kOverwrite.
  if (base_->IsPlaceholder(at.parent, at.name)) {
    if (debuglog::Enabled()) {
      debuglog::Logf("this turned out to be placeholder. was trying to generate dir called {}\n", at.name);
    }
    return errPlaceholderPath;
  }
  Result<FilePtr> old = at.parent->Lookup(at.name);
  if (old.err) return old.err;
  const bool is_dir = old.value->Type() == XOQType::kDirectory;
  if (!base_->MayReplace(entry)) {
    // Kept as it is; a directory still serves the entries below it.
    if (is_dir) {
      if (Error err = dirTree_->addToTree(at.dest, old.value, false, false)) return err;
      return {old.value, kErrFileExists};
    }
    return kErrFileExists;
  }
  // An existing directory is changed in place, which keeps its contents; made stays unset because
  // nothing was created.
  if (is_dir) {
    if (Error err = old.value->ChangeAttr(attrs)) {
      // Entered in the tree despite the failure, so entries below can still use the directory. One
      // ChangeAttr covers mode and times, hence the two messages; both wrap kErrNotPermitted,
      // which PrepareError passes on without a prefix.
      dirTree_->addToTree(at.dest, old.value, false, false);
      auto both = NewMultiError();
      both->Add(Errorf("Cannot change mode to {}: {}", FilePermissionsToString(attrs.Mode()), Wrap(kErrNotPermitted)));
      both->Add(Errorf("Cannot utime: {}", Wrap(kErrNotPermitted)));
      return {old.value, Error(both)};
    }
    if (Error err = dirTree_->addToTree(at.dest, old.value, false, true)) return err;
    return old;
  }
  // A non-directory has to go first, since MakeDir cannot take an occupied name.
  if (Error err = old.value->Remove()) return err;
  Result<FilePtr> dir = at.parent->MakeDir(at.name, attrs);
  if (dir.err) return dir.err;
  if (Error err = dirTree_->addToTree(at.dest, dir.value, false, true)) return err;
  if (made != nullptr) *made = true;
  return dir;
}

Error dirGenerator::PrepareError(Entry*, const Error& err) {
  const bool skip = base_->existingFileStrategy == kSkipOldFiles;
  return ForEachError(err, [skip](const Error& e) -> Error {
    // Unless old files are skipped, "exists" is dropped, so under kKeepOldFiles a kept directory
    // comes back without an error. Under kSkipOldFiles it is reported as "Cannot open: ...".
    if (Is(e, kErrFileExists) && !skip) return nullptr;
    if (Is(e, kErrNotPermitted)) return e;
    if (Is(e, kErrPermissionDenied)) return Errorf("Cannot mkdir: {}", Wrap(e));
    return Errorf("Cannot open: {}", Wrap(e));
  });
}

// --- symbolic links ---

void SymlinkGenerator::attributes(const Entry* entry, AttributesBuilder& attrs) const {
  const Header& h = *entry->GetHeader();
  // The owner is set only when sameOwner_ asks for it; the modification time is set for every
  // link.
  if (sameOwner_) SetUIDAndGID(attrs, h);
  attrs.AddModTime(h.ModTime());
}

Result<FilePtr> SymlinkGenerator::Generate(Entry* entry, const Target& at, bool* made) {
  const std::string link = entry->GetHeader()->Linkname();
  // An empty target cannot be made on every file system; refused alike.
  if (link.empty()) return PrepareError(entry, kErrInvalidArgument);
  AttributesBuilder attrs;
  attributes(entry, attrs);
  Result<FilePtr> l = at.parent->MakeSymLink(at.name, link, attrs);
  if (l.err && Is(l.err, kErrFileExists) && base_->MayReplace(entry)) {
    Result<FilePtr> old = at.parent->Lookup(at.name);
    if (old.err) return PrepareError(entry, old.err);
    if (Error err = old.value->Remove()) return PrepareError(entry, err);
    l = at.parent->MakeSymLink(at.name, link, attrs);
  }
  if (l.err) return {l.value, PrepareError(entry, l.err)};
  if (made != nullptr) *made = true;
  return l;
}

Error SymlinkGenerator::PrepareError(Entry* entry, const Error& err) {
  const std::string link = entry->GetHeader()->Linkname();
  return ForEachError(err, [&](const Error& e) -> Error {
    Error part = e;
    // "Not empty" can come from removing a directory that stands at the link's name. It and
    // "permission denied" are both reported as "exists".
    if (Is(part, kErrPermissionDenied) || Is(part, kErrNotEmpty)) part = kErrFileExists;
    return NewReturnValueError(2, Errorf("Cannot create symlink to '{}': {}", link, Wrap(part)));
  });
}

Result<FilePtr> SymlinkGenerator::GeneratePlaceholder(Entry* entry, const Target& at, uint64_t* id) {
  // Only the copy gets the placeholder's link name; the entry keeps its real one, which
  // GenerateDelayedSymlink needs later.
  auto copy = HeaderFromHeader(*entry->GetHeader());
  copy->SetLinknameForPlaceholder();
  HeaderEntry placeholder(copy, entry->GetDataOffset(), entry->IsMissingParent());
  const std::string path = ChildPath(at.parent, at.name);
  // Marked before the link is made, so the link is never in place without its mark.
  base_->isPlaceholder.Put(path, true);
  if (debuglog::Enabled()) debuglog::Logf("storing {} as placeholder\n", path);
  // Goes through the normal path, so the existing-file strategy applies to placeholders as well.
  Result<FilePtr> l = Generate(&placeholder, at, nullptr);
  if (l.ok() && id != nullptr) {
    Result<AttributesPtr> fi = l.value->Attributes();
    if (fi.err) return {l.value, PrepareError(entry, fi.err)};
    *id = fi.value->ID();
  }
  return l;
}

Error SymlinkGenerator::GenerateDelayedSymlink(uint64_t placeholder_id, Entry* entry, const Target& at) {
  Result<FilePtr> cur = at.parent->Lookup(at.name);
  if (cur.err) return nullptr;  // gone: a later version took the name
  if (cur.value->Type() != XOQType::kSymlink) return nullptr;
  Result<AttributesPtr> fi = cur.value->Attributes();
  // A symbolic link alone is not proof, since a later entry may have put its own link here; only
  // the id tells them apart. Unreadable attributes also leave the path as it is, without an error.
  if (fi.err || fi.value->ID() != placeholder_id) return nullptr;
  AttributesBuilder attrs;
  attributes(entry, attrs);
  // MayReplace is not asked: the id check has shown that the link being removed is the
  // placeholder.
  if (Error err = cur.value->Remove()) return PrepareError(entry, err);
  Result<FilePtr> l = at.parent->MakeSymLink(at.name, entry->GetHeader()->Linkname(), attrs);
  return l.err ? PrepareError(entry, l.err) : nullptr;
}

// --- hard links ---

HardLinkTarget GetHardLinkTarget(const std::string& linkname) {
  UnsafePrefixSplit s = GetPathWithoutUnsafePrefixes(linkname);
  if (!s.prefix.empty()) PrintUnsafePrefixMessage(s.prefix, PrefixKind::kHardLinkTargets);
  HardLinkTarget t;
  t.dotdot = HasDotDotPart(s.rest);
  t.dest = DestinationPath(s.rest);
  // Moved last, because the two lines above still read s.rest.
  t.rest = std::move(s.rest);
  return t;
}

Result<FilePtr> hardlinkGenerator::lookupFile(const std::string& dest) {
  // An empty path means the destination directory itself; returning here also keeps parts.end() -
  // 1 below from being formed for it.
  if (dest.empty()) return dstDirFile_;
  std::vector<std::string> parts = PathParts(dest);
  std::vector<std::string> dirs(parts.begin(), parts.end() - 1);
  // The last part is left out, as it names the target and not a directory on the way. For
  // "a/b/c/f" with "a" and "a/b" in the tree, known is 2, prefix becomes "a/b", and only "c" and
  // "f" are looked up.
  std::size_t known = dirTree_->DeepestKnown(dirs);
  FilePtr at = dstDirFile_;
  if (known > 0) {
    std::string prefix = parts[0];
    for (std::size_t i = 1; i < known; ++i) prefix += "/" + parts[i];
    if (std::optional<DirMapElement> e = dirTree_->Load(prefix)) {
      at = e->File;
    } else {
      // Without a loaded record the walk starts over from the destination directory, so all parts
      // are looked up.
      known = 0;
    }
  }
  for (std::size_t i = known; i < parts.size(); ++i) {
    Result<FilePtr> next = at->Lookup(parts[i]);
    if (next.err) return next.err;
    at = std::move(next.value);
  }
  return at;
}

Result<FilePtr> hardlinkGenerator::doGenerate(Entry* entry, const Target& at, const FilePtr& target) {
  Result<FilePtr> l = at.parent->MakeHardLink(at.name, target);
  if (l.err && Is(l.err, kErrFileExists)) {
    // Returned bare, like the other errors here; Generate adds the wording.
    if (!base_->MayReplace(entry)) return kErrFileExists;
    Result<FilePtr> old = at.parent->Lookup(at.name);
    if (old.err) return old.err;
    // Already the target's name: removing it first would lose the target.
    if (SameObject(old.value, target)) return old;
    if (Error err = old.value->Remove()) return err;
    l = at.parent->MakeHardLink(at.name, target);
  }
  return l;
}

Result<FilePtr> hardlinkGenerator::Generate(Entry* entry, const Target& at, bool* made) {
  HardLinkTarget t = GetHardLinkTarget(entry->GetHeader()->Linkname());
  // Refused before any lookup, so a name with ".." never reaches the file system.
  if (t.dotdot) return PrepareError(entry, errMemberNameContainsDotDot);
  Result<FilePtr> target = lookupFile(t.dest);
  // The target must already exist when the link is made; otherwise the lookup's error is reported
  // for the link.
  if (target.err) return PrepareError(entry, target.err);
  Result<FilePtr> l = doGenerate(entry, at, target.value);
  if (l.err) return {l.value, PrepareError(entry, l.err)};
  if (made != nullptr) *made = true;
  return l;
}

Error hardlinkGenerator::PrepareError(Entry* entry, const Error& err) {
  // Strips the prefix directly instead of through GetHardLinkTarget, which would also call
  // PrintUnsafePrefixMessage. The message therefore shows the target without its unsafe prefix.
  const std::string target = GetPathWithoutUnsafePrefixes(entry->GetHeader()->Linkname()).rest;
  return ForEachError(err, [&](const Error& e) -> Error {
    return Errorf("Cannot hard link to '{}': {}", target, Wrap(e));
  });
}

}  // namespace xoq::xoqarc
