// The modes a copy is made with before its final attributes are applied.
//
// A new copy never starts out set-id: whoever ends up owning it, it must
// not run with the privileges of an owner it was not given. A new
// directory starts out open to its owner so that the copy can fill it; its
// final mode is applied once it is complete.
#ifndef XOQCLONE_COPY_MODES_H_
#define XOQCLONE_COPY_MODES_H_

#include <cstdint>

namespace xoq::xoqclone {

// The default mode of a new copy of an entry with the source mode word:
// set-user-id and set-group-id cleared, the sticky bit cleared unless the
// source is a directory, then the umask bits cleared; every other bit of
// the word (its kind bit among them) stays.
uint32_t NewlyCopiedMode(uint32_t source_mode, bool is_dir, uint32_t umask);

// The mode a new directory is made with while it is being filled:
// set-user-id cleared, owner read, write and execute added, the umask bits
// and group and other write cleared. Set-group-id stays, so that entries
// made inside inherit the group as they would in the source.
uint32_t NewDirTempMode(uint32_t source_mode, uint32_t umask);

}  // namespace xoq::xoqclone

#endif  // XOQCLONE_COPY_MODES_H_
