// The batched archive writer: the archive's order is the order in which
// files are enqueued, while the data of many files, and of many pieces of
// one large file, is read at the same time.
//
// One files task lays every entry's bytes out into fixed-size batch
// buffers: header blocks copied in at once, data pieces filled by read
// tasks running concurrently, padding from a zero buffer, and runs of
// entries the enqueuers laid out whole (PreparedEntries) copied in, or, for
// a long run, its own blocks passed on as batches. A piece never spans two
// batches. One batches task writes the filled batches to the
// sink strictly in order, then finalizes the files whose last data byte
// lay in the batch: closes their sessions, reports their failures, calls
// the finalize callback and checks that each file's change time did not
// move while it was read.
//
// Threads. The files and batches tasks are service threads. Walker tasks
// block in EnqueueFile while the queue is full, so the read tasks that
// drain it run on a worker group of the writer's own, never on the pool.
// Each read piece holds a unit of the shared chunk budget, taken by the
// files task before the read is started and given back when it ends.
//
// Buffers are taken on first use, up to their count, and reused: a run that
// never gets far ahead of its sink never allocates them all. A sink that
// takes blocks over (the archive file's, BlockTakingWriter) keeps a
// written batch's buffer until its chunks are written and gives it back
// then, so the bytes in memory are the batch buffers alone, with no copy
// of each batch beside them.
//
// Every failure goes to the error handler as a return-value error (2 for
// open, read, close, attribute and write failures; 1 for a file that
// changed while it was read), never to the caller of EnqueueFile. A file
// that cannot be read keeps its whole place in the archive, with zeros for
// what was not read.
#ifndef XOQARC_FILE_BATCHER_H_
#define XOQARC_FILE_BATCHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqarc/header_serializer.h"
#include "pkgs/xoqarc/prepared_entries.h"
#include "pkgs/xoqarc/write_closer.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

// Called with the path to print once a file is completely in the archive.
using FinalizeRequestFunc = std::function<void(const std::string& path_to_print)>;
// Called with every failure, a return-value error.
using BatcherErrorHandler = std::function<void(const Error& err)>;

// A regular file the enqueuer has opened already (session), for the writer
// to read; empty: the writer opens the file itself.
struct PreparedSource {
  FileIOSessionPtr session;
};

// One item for the queue (see EnqueueFiles): a file whose data the writer
// reads, or, with entries set (and the rest empty), a run of entries the
// enqueuer laid out whole.
struct EnqueuedFile {
  FilePtr file;
  std::unique_ptr<HeaderSerializer> serializer;
  std::string pathToPrint;
  PreparedSource prepared;
  std::unique_ptr<PreparedEntries> entries;
};

class FileBatcher {
 public:
  virtual ~FileBatcher() = default;
  // Queues file under serializer (Prepare succeeded) for the archive,
  // waiting while the queue is full. Callable from any task; the order in
  // which calls enter the queue is the order of the archive.
  virtual void EnqueueFile(FilePtr file, std::unique_ptr<HeaderSerializer> serializer, std::string path_to_print,
                           PreparedSource prepared = {}) = 0;
  // Queues files in their order, one after another in the archive, with
  // one hand-over for all of them (a walker batch's files: a hand-over per
  // file would cost a wake-up each). Waits while the queue is full; the
  // queue may then exceed its capacity by this group. A run of prepared
  // entries counts as its entries. Empties files.
  virtual void EnqueueFiles(std::vector<EnqueuedFile>& files) = 0;
  // An empty run of entries for the enqueuer to lay out and queue (in an
  // EnqueuedFile's entries): its notes keep every path when the writer has
  // a finalize callback. Callable from any task.
  virtual std::unique_ptr<PreparedEntries> NewPreparedEntries() = 0;
  // Ends the queue and waits until every entry has been written to the
  // sink. Once, after the last EnqueueFile. The caller then writes the
  // end-of-archive blocks and closes the sink.
  virtual void Finish() = 0;
  // Starts the files task, then the batches task. Before the first
  // EnqueueFile.
  virtual void StartLoops() = 0;
};

// writer: the archive sink; finalize may be empty. throttle: the chunk
// budget shared with the archive file's chunk writes. queue_capacity:
// requests queued at most; batch_count: batch buffers at most (and batches
// queued for writing); batch_size: bytes per batch buffer.
std::shared_ptr<FileBatcher> NewFileBatcher(std::shared_ptr<Writer> writer, FinalizeRequestFunc finalize,
                                            BatcherErrorHandler error_handler, std::shared_ptr<Semaphore> throttle,
                                            int64_t queue_capacity, int64_t batch_count, int64_t batch_size);

}  // namespace xoq::xoqarc

#endif  // XOQARC_FILE_BATCHER_H_
