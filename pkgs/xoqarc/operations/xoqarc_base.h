// What the archiver's three operations share: the settings bound to the
// options, the marks that decide the closing lines, the reporting of
// failures and the exit status, the exclude patterns, and the opening and
// walking of an archive for reading (list and extract).
//
// One base per run, made on the main task. The marks and the exit status
// may be set from any task; everything else is written by the main task
// before the operation starts.
#ifndef XOQARC_OPERATIONS_XOQARC_BASE_H_
#define XOQARC_OPERATIONS_XOQARC_BASE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/walk.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"
#include "pkgs/xoqcore/fsfactory/path_loader.h"

namespace xoq::xoqarc {

// The archiver's program number, reported to NFS servers.
inline constexpr uint16_t kXoqarcToolId = 8;

// What the archiver lets itself allocate for archive data: the read-ahead,
// the chunk pools, the write batches. A budget the pools are sized from, not
// a limit on the address space (thread stacks alone would exceed that).
inline constexpr uint64_t kMemoryBudget = uint64_t{8} << 30;

// A tuning option: its name, default and bounds, in checking order.
struct TuningOption {
  const char* name;
  int64_t def, min, max;
};
inline constexpr TuningOption kTuningOptions[] = {
    {"xoq-experimental-xoqarc-batch-size", 1, 1, 1000000},
    {"xoq-experimental-xoqarc-chunk-size", 524288, 1024, 524288},
    {"xoq-experimental-xoqarc-concurrent-chunk-limit", 2500, 1, 15000},
    {"xoq-experimental-xoqarc-data-batch-concurrency", 10000, 1, 100000000},
    {"xoq-experimental-xoqarc-write-file-concurrency", 5000, 1, 100000000},
    {"xoq-experimental-xoqarc-entry-data-chan-size", 10000, 1, 1000000},
    {"xoq-experimental-xoqarc-entry-process-concurrency", 200, 1, 1000000},
    {"xoq-experimental-xoqarc-buffer-chunk-concurrency", 500, 1, 1000000},
};
inline constexpr char kFlagDisableAttributesCachingOnCreate[] = "xoq-experimental-disable-attributes-caching-on-create";

class XoqarcBase {
 public:
  // A new command context, a backend factory with tool id 8 and attribute
  // fetching on, and a path loader over the two.
  XoqarcBase();
  // Over a context of the caller's (tests).
  explicit XoqarcBase(std::shared_ptr<CommandContext> ctx);

  CommandContext& Context() { return *ctx_; }
  const std::shared_ptr<CommandContext>& ContextPtr() const { return ctx_; }

  // --- settings bound to the options ---
  std::string ArchivePath;
  bool Verbose = false;
  bool Numeric = false;
  std::vector<std::string> ExcludePatterns;
  std::vector<std::string> ExpandedExcludePatterns;
  std::string ExcludeFrom;
  bool EmptyExcludeEncountered = false;
  bool Compress = false;
  int64_t BatchSize = 1;
  int64_t ChunkSize = 524288;
  int64_t ConcurrentChunks = 2500;
  int64_t DataBatchConcurrency = 10000;
  int64_t WriteFileConcurrency = 5000;
  int64_t EntryDataChanSize = 10000;
  int64_t EntryProcessConcurrency = 200;
  int64_t BufferChunkConcurrency = 500;
  bool DisableAttributesCachingOnCreate = false;

  // The field of tuning option i of kTuningOptions.
  int64_t* TuningField(std::size_t i);
  // The tuning values against their bounds, in table order; the first out
  // of bounds fails with "invalid value for flag NAME: must be between MIN
  // and MAX".
  Error CheckTuningBounds();

  // Expands the exclude patterns: every --exclude value, then every line of
  // the --exclude-from file. An empty pattern sets EmptyExcludeEncountered;
  // one beginning or ending with "/" is dropped silently; any other P gives
  // P/*, */P/*, */P and P. An unreadable file fails with "FILE: Cannot
  // open: REASON" and exit status 2.
  Error Prepare();
  // Whether a member name as stored matches an expanded pattern.
  bool IsExcluded(std::string_view name) const;

  // --- reporting ---
  // "xoqarc: NAME: ERROR\n" on standard error, in one write; the status is
  // left alone.
  void LogError(std::string_view name, const Error& err);
  // LogError, then raises the status to err's value when that is higher.
  void LogErrorAndSetReturnValue(std::string_view name, const Error& err);
  // A return-value error raises the status to its value when higher; any
  // other error sets 1 when no status is recorded.
  void SetReturnValueFromError(const Error& err);
  // Raises the recorded status to code when higher.
  void RaiseReturnValue(int32_t code);
  // A return-value error of 2 around cause; sets the not-recoverable mark.
  Error NotRecoverable(Error cause);

  void SetWriteExitedWithFailureMessage() { writeExitedWithFailureMessage_.store(true); }
  void SetWriteErrorIsNotRecoverableMessage() { writeErrorIsNotRecoverableMessage_.store(true); }
  void SetWriteTryXoqarcHelpMessage() { writeTryXoqarcHelpMessage_ = true; }
  bool ShouldWriteExitedWithFailureMessage() const { return writeExitedWithFailureMessage_.load(); }
  bool ShouldWriteErrorIsNotRecoverableMessage() const { return writeErrorIsNotRecoverableMessage_.load(); }
  bool ShouldWriteTryXoqarcHelpMessage() const { return writeTryXoqarcHelpMessage_; }

  // --- reading an archive ---
  // Loads path (whole path resolved, no special-directory check) and opens
  // it for reading (read_data: with read-ahead). A missing file fails as
  // not recoverable with "PATH: Cannot open: No such file or directory", an
  // unreadable one with "PATH: Cannot open: Permission denied".
  Result<std::unique_ptr<ReaderForwardSeeker>> getTarFileByArchivePath(const std::string& path, bool read_data);
  // Opens the archive (ArchivePath, or standard input when empty: refused
  // unless it is a pipe), walks it with the two callbacks (read_data: each
  // regular member's data in chunks of ChunkSize from chunks; otherwise
  // skipped) and gives the walk's error, mapped as the command reports it.
  Error walkArchive(const std::string& path, const EntryCallback& archive_order, const EntryCallback& each,
                    bool read_data, ChunkPool* chunks, const WalkOptions& walk = {});
  bool FromStdin() const { return fromStdin_; }

  // The loader of command-line paths (create loads its paths and the
  // archive's folder through it, extract its destination).
  PathLoader& Loader() { return loader_; }

  // Test seam: the descriptor walkArchive takes as standard input.
  void SetStdinFdForTest(int fd) { stdinFd_ = fd; }

 private:
  std::shared_ptr<CommandContext> ctx_;
  std::shared_ptr<FsService> fsService_;
  PathLoader loader_;
  bool fromStdin_ = false;
  int stdinFd_ = 0;
  std::atomic<bool> writeExitedWithFailureMessage_{false};
  std::atomic<bool> writeErrorIsNotRecoverableMessage_{false};
  bool writeTryXoqarcHelpMessage_ = false;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_OPERATIONS_XOQARC_BASE_H_
