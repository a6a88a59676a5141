// A ReadDirIter that yields exactly one entry per Next while reading the
// underlying directory 200 entries at a time: the walker's depth-first
// strategy takes the entries of a second reading one at a time, on its loop.
#ifndef XOQCORE_FS_BUFFERED_CURSOR_H_
#define XOQCORE_FS_BUFFERED_CURSOR_H_

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

// Entries asked of the inner iterator per refill.
inline constexpr int kBufferedCursorRefillSize = 200;

// Wraps inner. The first refill happens here, on the calling task.
//
// Next(1) returns a batch of one entry, with the per-entry errors and the
// error of the refill that read it when it is the first entry handed out
// after that refill; after the last entry it returns kErrEOF. Next with any
// other count aborts ("bufferedCursor only support batch size of 1").
//
// A refill whose inner read fails ends the reading: no further refills are
// made, and when that read returned no entry its failure comes out as the
// error of the next Next (HasNext stays true until it has). So a directory
// that keeps failing never holds its consumer in a loop.
//
// Close passes to the inner iterator. Safe for concurrent use.
ReadDirIterPtr NewBufferedCursor(ReadDirIterPtr inner);

}  // namespace xoq

#endif  // XOQCORE_FS_BUFFERED_CURSOR_H_
