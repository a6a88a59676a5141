// Writing an extracted regular file's data: the chunks the reader queued on
// the entry, each written at its own offset by a task of its own, many at
// once.
#ifndef XOQARC_EXTRACT_FILE_CONTENTS_H_
#define XOQARC_EXTRACT_FILE_CONTENTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/extract/extract_shared.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Opens file for writing (unless session, already open on it, is given)
// and writes the entry's data: takes its chunks in
// order (waiting for the reader), one unit of shared.totalChunkThrottle
// each, and has each written on shared.writeTasks at the sum of the lengths
// before it (on the OS backend one chunk of the file at a time, the next
// taken meanwhile); the chunk goes back to its pool once written. The first write
// failure is kept (SetAsyncErr: "No space left on device" and "File too
// large" end the process with status 2) and no further chunk is taken; the
// chunks already handed out are still written. Waits for its own writes,
// then, when all were written, calls before_close (when given: the
// attribute step, done on the open file), then closes the file. The result:
// the open failure, else the first write failure, else the close failure,
// else before_close's failure. A close failure after a write failure is
// printed as "xoqarc: <path>: Cannot close: <error>\n" on standard error.
// The chunks left on the entry after a failure are the caller's: releasing
// the entry gives them back.
// REQUIRES: called on a task that may block (an entry task), not on
// shared.writeTasks.
Error extractRegularFileContents(ExtractShared& shared, Entry* entry, const FilePtr& file,
                                 FileIOSessionPtr session = nullptr,
                                 const std::function<Error()>& before_close = nullptr);

// Writes all len bytes at offset with WriteAt, again for the rest after a
// short write; the first failure is the result. A write of 0 bytes with no
// error is "I/O error" (it would loop for ever).
Error writeFull(FileIOSession& writer, const char* data, std::size_t len, int64_t offset);

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_FILE_CONTENTS_H_
