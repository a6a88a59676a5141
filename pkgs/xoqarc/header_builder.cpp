/*
 * Merges the extended records of one entry with its block into a fresh headerInternal, trying one
 * record key per field.
 */
#include "pkgs/xoqarc/header_builder.h"

namespace xoq::xoqarc {

std::shared_ptr<headerInternal> headerBuilder::getHeader(const Header& block) const {
  // Null means neither map has the key. The pointer refers into a map, so it holds only while the
  // maps stay unchanged.
  auto find = [&](std::string_view key) -> const paxRecordValue* {
    if (auto it = perEntry.find(key); it != perEntry.end()) return &it->second;
    if (auto it = global.find(key); it != global.end()) return &it->second;
    return nullptr;
  };
  auto h = std::make_shared<headerInternal>();
  const paxRecordValue* r;
  h->name = (r = find("path")) ? r->strVal() : block.Name();
  h->uname = (r = find("uname")) ? r->strVal() : block.Uname();
  h->gname = (r = find("gname")) ? r->strVal() : block.Gname();
  h->linkname = (r = find("linkpath")) ? r->strVal() : block.Linkname();
  h->modTime = (r = find("mtime")) ? r->timeVal() : block.ModTime();
  h->aTime = (r = find("atime")) ? r->timeVal() : Timespec{};
  h->cTime = (r = find("ctime")) ? r->timeVal() : Timespec{};
  // The conditional operator evaluates just the chosen side, so block.Size() is not called when a
  // record exists; fetching block values up front would lose that.
  h->size = (r = find("size")) ? r->intVal() : block.Size();
  h->uid = (r = find("uid")) ? r->intVal() : block.UID();
  h->gid = (r = find("gid")) ? r->intVal() : block.GID();
  h->mode = block.Mode();
  h->typeflag = block.Type();
  h->devmajor = block.DevMajor();
  h->devminor = block.DevMinor();
  return h;
}

}  // namespace xoq::xoqarc
