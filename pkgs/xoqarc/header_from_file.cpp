/*
 * Builds an archive header from a file's attributes, gathering the fields common to all types
 * first and then those that depend on the type. Owner look-ups run before the type is examined, so
 * for a socket with an unknown owner the look-up failure is the one returned.
 */
#include "pkgs/xoqarc/header_from_file.h"

#include "pkgs/xoqcore/cmdline/strict_number.h"

namespace xoq::xoqarc {

Result<std::shared_ptr<headerInternal>> HeaderFromFile(const FilePtr& file, const std::string& name, bool numeric_owner,
                                                       LookupUtilitiesInterface* lookups) {
  Result<AttributesPtr> attrs = file->Attributes();
  if (attrs.err) return attrs.err;
  const FileAttributes& a = *attrs.value;
  auto h = std::make_shared<headerInternal>();
  h->name = name;
  // Keeps the permission bits alone; the set-id and sticky bits sit elsewhere in the mode word and
  // are added further down at tar's positions.
  h->mode = a.Mode() & mode::kPermMask;
  h->modTime = a.ModTime();
  h->aTime = a.AccessTime();
  h->cTime = a.ChangeTime();
  // An owner text that is not a number is no failure here: the number becomes 0, while the
  // look-ups below still receive the original text.
  Result<uint64_t> uid = cmdline::ParseStrictUint(a.UID(), 64);
  Result<uint64_t> gid = cmdline::ParseStrictUint(a.GID(), 64);
  h->uid = uid.err ? 0 : uid.value;
  h->gid = gid.err ? 0 : gid.value;
  if (!numeric_owner) {
    // Declared outside the inner block so that the shared look-ups stay alive while the raw
    // pointer is used.
    std::shared_ptr<LookupUtilitiesInterface> shared;
    if (!lookups) {
      shared = GetLookupUtilities();
      lookups = shared.get();
    }
    Result<std::string> uname = lookups->LookupUid(a.UID());
    if (uname.err) return uname.err;
    Result<std::string> gname = lookups->LookupGid(a.GID());
    if (gname.err) return gname.err;
    h->uname = std::move(uname.value);
    h->gname = std::move(gname.value);
  }
  // A set-uid file with permissions 0755 ends up as 04755.
  if (a.Mode() & mode::kSetuid) h->mode |= 04000;
  if (a.Mode() & mode::kSetgid) h->mode |= 02000;
  if (a.Mode() & mode::kSticky) h->mode |= 01000;
  switch (a.Type()) {
    case XOQType::kRegular:
      h->typeflag = TypeReg;
      h->size = a.Size();
      break;
    case XOQType::kDirectory:
      h->typeflag = TypeDir;
      break;
    case XOQType::kBlock:
      h->typeflag = TypeBlock;
      break;
    case XOQType::kCharacter:
      h->typeflag = TypeChar;
      break;
    case XOQType::kSymlink: {
      h->typeflag = TypeSymLink;
      Result<std::string> target = file->ReadLink();
      if (target.err) return target.err;
      h->linkname = std::move(target.value);
      break;
    }
    case XOQType::kNamedPipe:
      h->typeflag = TypeFifo;
      break;
    case XOQType::kSocket:
      return NewError("tar: sockets not supported");
    default:
      return NewError("archive/tar: unknown file mode");
  }
  return h;
}

}  // namespace xoq::xoqarc
