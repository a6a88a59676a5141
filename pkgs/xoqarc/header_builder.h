// Laying extended records over a header block.
#ifndef XOQARC_HEADER_BUILDER_H_
#define XOQARC_HEADER_BUILDER_H_

#include <memory>

#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqarc/pax_record.h"

namespace xoq::xoqarc {

// The records that apply to one entry: its own and the archive's global
// ones.
struct headerBuilder {  // NOLINT: the record's name
  paxRecordMap perEntry;
  paxRecordMap global;

  // The entry's header: each of path (the name), uname, gname, linkpath,
  // mtime, atime, ctime, size, uid and gid from the entry's own record, else
  // the global one, else the block (atime and ctime: zero). Mode, type and
  // device numbers always come from the block. The block's uid, gid and
  // size fields are read only when no record replaces them, so a field that
  // a record overrides is never reported as unreadable.
  std::shared_ptr<headerInternal> getHeader(const Header& block) const;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_HEADER_BUILDER_H_
