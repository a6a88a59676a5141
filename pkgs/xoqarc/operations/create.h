// The create operation (xoqarc -c): writes the trees named on the command
// line into one archive, on a file (-f) or on standard output, optionally
// gzip-compressed (-z), in ustar or (by default) POSIX format.
//
// Each command-line path is loaded through the path loader and, when it is
// a directory, walked by the tree walker (a directory's batches before its
// subdirectories); every entry is filtered, named, turned into a header and
// enqueued on the batched writer, whose queue order is the archive order.
// Repeated file identities (more than one name, or more than one
// command-line path) become hard links to the first name met; a later name
// waits until the first is enqueued, so a link never precedes its target.
//
// Paths are handled one after another on the main task; the walker calls
// processBatch and shouldInclude from many tasks at once. What they touch
// is per entry, read-only during a walk (the -C directory, the prefix, the
// archive's identity, the exclude patterns, the header factory), or safe
// for concurrent use (the processed-file records, the exit status, the
// marks, the batcher's queue).
//
// Failures of entries never stop the run: the entry is left out (or, once
// its header is enqueued, written with zeros where its data could not be
// read), the status becomes 2 (1 for a file that changed while it was
// read), and the walk goes on.
#ifndef XOQARC_OPERATIONS_CREATE_H_
#define XOQARC_OPERATIONS_CREATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkgs/xoqarc/chunk_copier.h"
#include "pkgs/xoqarc/file_batcher.h"
#include "pkgs/xoqarc/header_serializer.h"
#include "pkgs/xoqarc/operations/operation.h"
#include "pkgs/xoqarc/operations/operation_flags.h"
#include "pkgs/xoqarc/operations/xoqarc_base.h"
#include "pkgs/xoqarc/type_flag.h"
#include "pkgs/xoqarc/write_closer.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/sharded_map.h"

namespace xoq::xoqarc {

// The identity of a file: its number, its device, and the NFS file system
// that serves it (null for the OS backend), compared as the same object.
struct fileUniqueID {  // NOLINT: the record's name
  uint64_t fileID = 0;
  uint64_t fileDevice = 0;
  const FileSystem* server = nullptr;
  bool operator==(const fileUniqueID&) const = default;
};
struct fileUniqueIDHash {  // NOLINT: the record's name
  std::size_t operator()(const fileUniqueID& k) const {
    std::size_t h = std::hash<uint64_t>{}(k.fileID);
    h ^= std::hash<uint64_t>{}(k.fileDevice) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<const void*>{}(k.server) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

// The identity of file from its attributes.
Result<fileUniqueID> GetFileUniqueID(File& file);

// The first name met of a file identity. Later names wait until it is
// enqueued (they then become links to it) or has failed (the record is then
// dropped from the map, and a waiting name tries again: it may become the
// first name itself).
class processedFileValue {  // NOLINT: the record's name
 public:
  processedFileValue(std::string linkpath, std::string unsafe_prefix, fileUniqueID id)
      : linkpath(std::move(linkpath)), unsafePrefix(std::move(unsafe_prefix)), id(id) {}

  // Marks the first occurrence enqueued (ok) or failed, and wakes waiters.
  void Complete(bool ok);
  // Waits for Complete; true when the first occurrence was enqueued.
  bool Wait();

  const std::string linkpath;
  const std::string unsafePrefix;
  const fileUniqueID id;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  enum { kPending, kEnqueued, kFailed } state_ = kPending;
};
using ProcessedFilePtr = std::shared_ptr<processedFileValue>;

// The files a walker batch has prepared and not yet handed to the writer
// (files for the writer to read, and runs of entries laid out whole), with
// the records of the first occurrences among them (completed once the
// files are queued).
struct pendingFiles {  // NOLINT: the record's name
  std::vector<EnqueuedFile> files;
  std::vector<ProcessedFilePtr> records;
};

class Create final : public Operation {
 public:
  // throttle: the chunk budget of ConcurrentChunks units, shared by the
  // chunk copier (chunks of ChunkSize bytes) and the batched writer.
  Create(std::shared_ptr<XoqarcBase> base, std::vector<std::string> paths, std::string dst_dir,
         std::shared_ptr<createFlags> flags);

  // Writes the archive; the exit status is recorded along the way.
  Error Execute() override;
  bool ShouldWriteErrorIsNotRecoverableMessage() const override {
    return base_->ShouldWriteErrorIsNotRecoverableMessage();
  }
  bool ShouldWriteExitedWithFailureMessage() const override { return base_->ShouldWriteExitedWithFailureMessage(); }
  bool ShouldWriteTryXoqarcHelpMessage() const override { return base_->ShouldWriteTryXoqarcHelpMessage(); }

  // The format the create options ask for: the last of --format and
  // --posix given decides ("pax" and "posix": POSIX, "ustar": ustar); POSIX
  // when neither was given; any other value fails with "VALUE: Invalid
  // archive format".
  Result<TarFormat> getTarFormat() const;

  // Walker callbacks (also for the root of each path).
  bool shouldInclude(const FilePtr& file);
  void processBatch(const FileBatch& batch);

  // The path shown for an entry (verbose lines, messages): as the user
  // typed it, less the -C directory, with a trailing "/" for directories,
  // after the remembered prefix.
  std::string getPathToPrint(File& file);

  // The entry's header, as a hard link when its identity was met before
  // (see the file comment). When the entry is the first occurrence of an
  // identity, *record is its new record, for the caller to complete. Before
  // waiting for another first occurrence, the files of pending are queued
  // (a first occurrence among them may be what is waited for).
  Result<std::unique_ptr<HeaderSerializer>> PrepareHeader(const FilePtr& file, const std::string& member_name,
                                                          const std::string& removed_prefix, ProcessedFilePtr* record,
                                                          pendingFiles* pending = nullptr);

  // Test seam: the descriptor taken as standard output.
  void SetStdoutFdForTest(int fd) { stdoutFd_ = fd; }

 private:
  Error processFile(const FilePtr& file, pendingFiles& pending);
  // The run of prepared entries at the end of pending, begun if there is
  // none.
  PreparedEntries& currentRun(pendingFiles& pending);
  void flushPending(pendingFiles& pending);
  Error addToArchive(std::string path);
  std::string resolvePath(const std::string& path);
  // The sink of the archive (file or standard output, with -z the
  // compressor over it).
  Error getTarWriter();
  Error getArchiveFileWriter(const std::string& path);
  Error openArchiveFile(const FilePtr& dir, const std::string& name);
  Error getArchiveStdoutWriter();
  // Reports a failure of an entry: status 2, "xoqarc: ERROR\n" (a range
  // failure of a header only the first time).
  void reportEntryFailure(const Error& err);
  // A directory the walk could not open or read: status 2 and the failure
  // mark; the walker still prints it.
  bool onDirectoryError(const Error& err, const std::string& path);
  void onEntryErrors(const std::vector<Error>& errors);

  std::shared_ptr<XoqarcBase> base_;
  std::shared_ptr<createFlags> flags_;
  std::vector<std::string> paths;
  std::string prefix;
  std::string dstDir;
  FileIOSessionPtr IOSession;
  bool outputToStdout = false;
  std::optional<fileUniqueID> archiveUniqueID;
  std::shared_ptr<WriteCloser> tarWriter;
  std::shared_ptr<HeaderSerializerFactory> headerFactory;
  std::shared_ptr<Semaphore> totalChunkThrottle;
  int64_t totalChunkLimit;
  std::shared_ptr<ChunkCopier> chunkCopier;
  ShardedMap<fileUniqueID, ProcessedFilePtr, fileUniqueIDHash> processedFiles;
  std::shared_ptr<FileBatcher> fileBatcher;
  std::atomic<bool> headerFieldTooLongEncountered{false};
  bool moreThanOnePath = false;
  std::set<const FileSystem*> isConfiguredByFs;
  int stdoutFd_ = 1;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_OPERATIONS_CREATE_H_
