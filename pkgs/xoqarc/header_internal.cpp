/*
 * Turns a header into a hard link in place, and copies a Header through its virtual accessors, so
 * that one function serves all kinds of Header and leaves the source unchanged.
 */
#include "pkgs/xoqarc/header_internal.h"

namespace xoq::xoqarc {

void headerInternal::MakeLink(const std::string& target) {
  typeflag = TypeLink;
  linkname = target;
  size = 0;
}

std::shared_ptr<headerInternal> HeaderFromHeader(const Header& h) {
  auto c = std::make_shared<headerInternal>();
  c->name = h.Name();
  c->mode = h.Mode();
  c->uid = h.UID();
  c->gid = h.GID();
  c->size = h.Size();
  c->modTime = h.ModTime();
  c->typeflag = h.Type();
  c->linkname = h.Linkname();
  c->uname = h.Uname();
  c->gname = h.Gname();
  c->devmajor = h.DevMajor();
  c->devminor = h.DevMinor();
  return c;
}

}  // namespace xoq::xoqarc
