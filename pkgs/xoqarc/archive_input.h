// Where the archive reader's stream comes from: an archive file (with
// read-ahead for extract, through one buffer for list) or standard input,
// each optionally through gzip decompression.
#ifndef XOQARC_ARCHIVE_INPUT_H_
#define XOQARC_ARCHIVE_INPUT_H_

#include <cstddef>
#include <memory>

#include "pkgs/xoqarc/read_closer.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

namespace xoq::xoqarc {

// The stream of an archive file. With read_ahead: the read-ahead reader of
// chunk_size chunks, depth of them ahead; without: the file's session
// through one buffer of max(chunk_size, 16) bytes. Then, with compress or
// when isFileGzip says so, through the gzip decompressor. A failure to open
// (or to read the size) passes through CheckReadPermissionError, so a
// permission problem reads "Cannot open: Permission denied".
Result<std::unique_ptr<ReaderForwardSeeker>> GetReaderForwardSeekerFromFile(const FilePtr& file, bool compress,
                                                                            std::size_t chunk_size,
                                                                            std::size_t depth, bool read_ahead);

// A plain stream (standard input): through the decompressor with compress,
// else as it is. Never probed for gzip.
Result<std::unique_ptr<ReaderForwardSeeker>> GetReaderForwardSeekerFromReaderCloser(
    std::shared_ptr<ReadCloser> stream, bool compress);

// The stream through the parallel gzip reader, which reads the first member
// header now: its failure is returned (an empty stream is none: it then
// reads as empty). Close closes the gzip reader and the stream.
Result<std::unique_ptr<ReaderForwardSeeker>> GetCompressedReaderSeeker(std::shared_ptr<ReadCloser> stream);

// Standard input as a plain stream, read in large pieces. Close leaves the
// descriptor open (the process owns it).
std::shared_ptr<ReadCloser> NewStdinReadCloser(int fd = 0);

}  // namespace xoq::xoqarc

#endif  // XOQARC_ARCHIVE_INPUT_H_
