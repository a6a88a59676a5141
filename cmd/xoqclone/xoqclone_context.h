// The copier's command object: its options and the checks of their
// combinations (xoqclone_context.cpp), the copy run that prepares the
// sources, resolves the destination and places each top-level copy
// (copy_run.cpp, destination.cpp), and the per-entry preparation and walk
// callbacks (entry_callbacks.cpp).
//
// Threads. The run, the placement of top-level copies and the walks'
// set-up run on the main task. The walker runs processBatch on its batch
// tasks. For an NFS destination processBatch prepares each entry on a task
// of the copier's own entry group and waits for them; for a local one it
// prepares them itself. Either way the preparing task waits in the data
// copier's EnqueueRequest while its request queue is full; the work that
// drains the queue runs on the data copier's own groups, and entry tasks
// run on threads no batch task can occupy, so the walk always moves on,
// whatever the pool's thread cap.
#ifndef CMD_XOQCLONE_XOQCLONE_CONTEXT_H_
#define CMD_XOQCLONE_XOQCLONE_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqclone/data_copier.h"
#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/cmdline/flag_set.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/common/worker_group.h"
#include "pkgs/xoqcore/frame/command_context.h"
#include "pkgs/xoqcore/frame/program_driver.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fsfactory/fs_service.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq::xoqclone {

// How the driver runs the copier.
ProgramInfo XoqcloneProgramInfo();

// Chunk size when -b is not given (or given as 0), and the range -b takes.
inline constexpr uint64_t kDefaultChunkSize = 131072;
inline constexpr uint64_t kMinChunkSize = 1024;
inline constexpr uint64_t kMaxChunkSize = 524288;
// Regular files created at once on a local destination.
inline constexpr int64_t kLocalCreationUnits = 4000;

// File-system kinds of the OS backend.
inline bool IsLocalKind(FsType t) { return t == kLocalFS; }
// The kinds whose blocked calls each hold a thread (an NFS 4.1 mount is
// served by the OS backend too): the data copier then bounds its chunks
// over all files.
inline bool NeedsGlobalChunkLimit(FsType t) { return t == kLocalFS || t == kNFSv4; }

class xoqcloneContext : public Program, public CtxWithErrorCode {  // NOLINT: the record's name
 public:
  static Result<std::unique_ptr<Program>> New();

  CommandContext& Context() override { return *ctx_; }
  // A bare "--preserve" becomes "--preserve=mode,ownership,timestamps", so
  // that the list option always has a value and never takes the next word.
  std::vector<std::string> RewriteArgs(std::vector<std::string> args) override;
  void RegisterFlags(cmdline::FlagSet& flags) override;
  // The run function: preservation, operands, then run(). Messages of the
  // command line are printed here; a failure of run() is returned.
  Error Run(const cmdline::FlagSet& flags) override;

  // CtxWithErrorCode, for the data copier.
  void SetReturnValue(int32_t code) override { ctx_->SetReturnValue(code); }

  // Checks of option combinations: -n turns -f off (with a warning), -b
  // out of range, -t with -T.
  Error processFlags();
  // The range checks of the tuning options.
  Error CheckExperimentalFlags();
  // Tuning values still at their defaults take their local values.
  void SetHiddenFlagsToLocalDefaults();

  // --- the copy run (copy_run.cpp, destination.cpp) ---
  Error run();
  // ResolvePath of the context, keeping a trailing "/." of path.
  Result<std::string> ResolvePath(const std::string& path);

  // --- per entry (entry_callbacks.cpp); safe from many tasks at once ---
  Error fillFileContext(const XoqCloneFilePtr& entry, const std::string& name);
  void processBatch(const FileBatch& batch);
  void processDir(const FilePtr& dir);
  bool shouldDescend(const FilePtr& dir);

  // Test seams: the entry group's thread cap (0: the process thread cap at
  // the start of the run), and entries on tasks whatever the destination.
  void SetEntryThreadsForTest(int n) { entry_threads_ = n; }
  void SetEntriesOnTasksForTest() { entries_on_tasks_for_test_ = true; }

 private:
  explicit xoqcloneContext(std::shared_ptr<CommandContext> ctx);

  // Run-local state of the destination.
  struct Destination {
    FileSystemPtr fs;
    FilePtr root;
    MountInfoPtr mount;
  };

  // --- copy_run.cpp ---
  Error prepareSources();
  Error initCopier(const FileSystemPtr& dst_fs, bool chunk_size_given);
  Error walkSources();
  // Closes the request queue and waits until every file is copied.
  void finishCopier();
  Result<MountInfoPtr> getMountInfoByPath(const std::string& real);
  Result<FileSystemPtr> getSourceFsByPath(const std::string& real);
  Result<FileSystemPtr> getDestinationFsByPath(const std::string& real);
  Result<FilePtr> getDestinationRoot(const FileSystemPtr& fs, const std::string& path);

  // --- destination.cpp ---
  // real path, file system, root and mount record of path; the first
  // failure unwrapped.
  Error resolveDestination(const std::string& path, RealpathMode mode, std::string* real);
  // missing: why the destination was not found.
  Error placeIntoMissingDestination(const Error& missing);
  Error placeIntoExistingDestination();
  // Source i of an existing destination, by the destination cases. Its own
  // failures are reported here; an error ends the run.
  Error placeSource(size_t i, const XoqCloneFilePtr& source, bool src_is_dir, bool dst_is_dir);
  // fillFileContext of a top-level copy inside its anchor, its failure
  // reported ("xoqclone: ...", exit code 1). A placed copy counts for the
  // run; with read_only_counts a "Read-only file system" failure does too.
  void placeTopLevel(const XoqCloneFilePtr& source, const std::string& name, bool read_only_counts);
  void reportSameFile(const XoqCloneFilePtr& source, const std::string& dst_printed);
  std::shared_ptr<const PrintPathInfo> srcInfo(size_t i) const { return srcPrintPathInfos[i]; }
  std::shared_ptr<const PrintPathInfo> dstInfo(size_t i) const { return dstPrintPathInfos[i]; }

  std::shared_ptr<CommandContext> ctx_;
  std::vector<std::string> args_;  // the arguments as rewritten

  // Options.
  std::string blockSizeText;
  bool isVerbose = false;
  bool force = false;
  bool noClobber = false;
  bool destNotDir = false;
  bool noDereferenceLinks = false;
  bool removedest = false;
  bool pFlag = false;
  std::vector<std::string> preserveList;
  std::vector<std::string> noPreserveList;
  std::string destDir;
  bool recursiveLower = false;
  bool recursiveUpper = false;
  std::string sparseModeOpt;
  int64_t maxConcurrentFiles = 1500;
  int64_t maxConcurrentChunks = 100;
  int64_t maxConcurrentCopies = 200;
  int64_t reqQueueSize = 1000;
  // Set when -b was not a decimal number (its text is reported).
  bool blockSizeInvalid = false;

  // Derived by the run function.
  std::vector<std::string> srcPaths;
  std::string dstPath;
  bool isRecursive = false;
  bool preserve = false;
  bool preserveOptions[3] = {false, false, false};  // mode, ownership, timestamps
  bool explicitNoPreserveMode = false;
  uint64_t chunkSize = 0;

  // Filled by the run.
  std::vector<std::string> resolvedSrcPaths;
  std::vector<std::shared_ptr<const PrintPathInfo>> srcPrintPathInfos;
  std::vector<std::shared_ptr<const PrintPathInfo>> dstPrintPathInfos;
  std::map<std::string, FilePtr> srcRootsBySrcPath;
  // Whether special directories are checked while source i is walked.
  std::vector<bool> srcCheckSpecialDirs;
  NfsPathInfoPtr processedSrcNfsPathInfo;
  NfsPathInfoPtr processedDstNfsPathInfo;
  std::string resolvedDstPath;
  bool isChunkGlobalLimitRequired = false;
  // Every source is on the OS backend with a local file-system kind.
  bool allSourcesLocal = true;
  std::unique_ptr<Semaphore> fdSemChan;
  // Set with fdSemChan, for a local destination.
  std::unique_ptr<CreationLocks> creationLocks;
  DataCopierPtr dc;
  DoneQueue doneC;
  // Written by the main task between walks, read by the callbacks.
  size_t src_index = 0;
  bool samefolder = false;
  std::shared_ptr<FsService> dstFsService;

  Destination dst_;
  // Directory sources to walk, in operand order, with their indexes.
  std::vector<std::pair<size_t, XoqCloneFilePtr>> walkList;
  bool placed = false;
  bool chunkSizeGiven = false;

  // Whether processBatch prepares entries on tasks of the entry group
  // (an NFS destination) or on the batch task itself (a local one).
  bool entriesOnTasks = false;
  bool entries_on_tasks_for_test_ = false;
  int entry_threads_ = 0;
  std::unique_ptr<WorkerGroup> entry_group_;
};

// main's body: process-wide set-up is done by the caller.
int DoMain(const std::vector<std::string>& args);

}  // namespace xoq::xoqclone

#endif  // CMD_XOQCLONE_XOQCLONE_CONTEXT_H_
