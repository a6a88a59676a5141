// The extract operation (xoqarc -x): recreates an archive's members below a
// destination directory, many entries at once, each on a task of its own.
//
// What keeps concurrent entries consistent:
//   - Every member name is reduced to its destination path (unsafe prefix,
//     "." parts, repeated and trailing "/" removed, extract_names.h); a name
//     whose removed prefix or rest holds ".." is refused. One record per
//     destination path; its lock is held while an entry of that path is
//     processed, so two versions of a path never work at once, and its
//     offset names the version that counts (overwrite: the latest; keep and
//     skip: the earliest).
//   - Missing parent directories are made in a loop from the deepest known
//     one down, each under its own record's lock taken while only the
//     entry's own record is held (locks are only ever waited for from a
//     deeper path to a shallower one). They never change what exists.
//   - A hard link never waits for its target's record: a target busy or not
//     done yet postpones the link to the end of the run. A symbolic link
//     whose target could point outside gets a placeholder (a link to ".")
//     and is made at the end, replacing only its own placeholder. A
//     postponed link whose name a later version took is dropped.
//   - Every creation, removal, link and attribute change goes through
//     directories that descend from the destination entry, so no component
//     below the destination is ever followed as a link.
// The run's order: the walk (all entry tasks finished), postponed symbolic
// links, postponed hard links, then the finalizer, which gives every
// directory member its mode and time, deepest first.
#ifndef XOQARC_EXTRACT_EXTRACT_H_
#define XOQARC_EXTRACT_EXTRACT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/extract/dir_tree.h"
#include "pkgs/xoqarc/extract/extract_names.h"
#include "pkgs/xoqarc/extract/extract_records.h"
#include "pkgs/xoqarc/extract/extract_shared.h"
#include "pkgs/xoqarc/extract/finalizer.h"
#include "pkgs/xoqarc/extract/generators.h"
#include "pkgs/xoqarc/extract/header_entry.h"
#include "pkgs/xoqarc/operations/operation.h"
#include "pkgs/xoqarc/operations/operation_flags.h"
#include "pkgs/xoqarc/operations/xoqarc_base.h"
#include "pkgs/xoqcore/common/semaphore.h"

namespace xoq::xoqarc {

// "Entry has been postponed, ignore for now." (never printed)
extern const Error errEntryPostponed;
// "cannot be used with"
extern const Error errCannotBeUsedWith;
// "Unexpected EOF in archive": a member's data ended before its size.
extern const Error errUnexpectedEOF;

// The strategy the options ask for: the first of --overwrite,
// --keep-old-files, --skip-old-files given; a second one given is "'FIRST'
// cannot be used with 'SECOND'".
Result<ExistingFileStrategy> getExistingFileStrategy(const extractFlags& flags);

class Extract final : public Operation {
 public:
  // dst: the destination as given ("" is the current directory).
  Extract(std::shared_ptr<XoqarcBase> base, std::vector<std::string> paths, std::string dst, bool same_owner,
          bool same_permissions);
  ~Extract() override;

  // Loads the destination, walks the archive, then makes the postponed
  // links and runs the finalizer; gives the walk's error or a set-up error.
  Error Execute() override;
  bool ShouldWriteErrorIsNotRecoverableMessage() const override {
    return base_->ShouldWriteErrorIsNotRecoverableMessage();
  }
  bool ShouldWriteExitedWithFailureMessage() const override { return base_->ShouldWriteExitedWithFailureMessage(); }
  bool ShouldWriteTryXoqarcHelpMessage() const override { return base_->ShouldWriteTryXoqarcHelpMessage(); }

  // The walk's callbacks: in archive order on the walking task, and per
  // entry on its own task.
  void preprocessEntry(Entry* entry);
  void processEntryHandleErr(Entry* entry);

  // Test seams: the records (pruning) and the queue capacity before the
  // walk starts; the entries one walk task takes in a row (0: chosen by the
  // destination's backend).
  ExtractRecords& RecordsForTest() { return *records_; }
  void SetPruneQueueCapacityForTest(std::size_t n);
  void SetWalkBatchForTest(int64_t n) { walkBatchForTest_ = n; }

 private:
  struct delayedGenerateHardlinkRequest {
    std::unique_ptr<HeaderEntry> entry;
    Target at;
  };
  struct delayedGenerateSymlinkRequest {
    uint64_t placeholder;  // the placeholder's identity
    std::unique_ptr<HeaderEntry> entry;
    Target at;
  };

  bool shouldExtract(const std::string& name) const;
  bool shouldPrint(const std::string& name) const;
  // stored: the entry's name as stored.
  Result<FilePtr> processEntry(Entry* entry, const std::string& stored);
  // seen: dest had a record before this entry.
  Result<FilePtr> extractFile(Entry* entry, const std::string& dest, ExtractedFile& own, bool seen);
  // The parent directory of dest, making the missing ones.
  Result<FilePtr> getParent(Entry* entry, const std::string& dest);
  // session: where a regular file's generator leaves the file opened for
  // writing (null when it was not).
  Result<FilePtr> generateFile(Entry* entry, const Target& at, ExtractedFile& own, bool* made,
                               FileIOSessionPtr* session);
  void handleExtractionError(const Entry* entry, const Error& err);
  // The type's generator's wording of err (err itself for a type without
  // one).
  Error prepareError(Entry* entry, const Error& err);
  FileGenerator* generatorFor(TypeFlag type);
  void FinishPostponedSymlinks();
  void FinishPostponedHardlinks();
  // Reports a postponed link's failure: status 2 and the failure mark.
  void reportPostponed(const Entry& entry, const Error& err);
  // Whether a postponed request of dest at offset is still the version
  // that counts.
  bool stillCurrent(const std::string& dest, uint64_t offset);

  static constexpr std::size_t kCreationLocks = 64;
  static constexpr int64_t kCreatorsPerDirectory = 4;
  // Taken around the creation of an object, by its directory's path (see
  // extractFile).
  std::unique_ptr<Semaphore> creationSlots_[kCreationLocks];
  int64_t walkBatchForTest_ = 0;

  std::shared_ptr<XoqarcBase> base_;
  std::vector<std::string> paths_;
  std::string dstDirPath_;
  FilePtr dstDirFile_;
  bool sameOwner_, samePermissions_;
  std::unique_ptr<ExtractRecords> records_;
  DirTree dirTree_;
  sliceAsyncWriteable<delayedGenerateHardlinkRequest> delayedHardlinks_;
  sliceAsyncWriteable<delayedGenerateSymlinkRequest> delayedSymlinks_;
  ExistingFileStrategy existingFileStrategy_ = kOverwrite;
  std::unique_ptr<FileAttributesFinalizer> directoryAttributeFinalizer_;
  ChunkPool chunkPool_;
  std::unique_ptr<ExtractShared> shared_;
  baseFileGenerator baseGenerator_;
  std::unique_ptr<regularFileGenerator> regularGenerator_;
  std::unique_ptr<dirGenerator> dirGenerator_;
  std::unique_ptr<SymlinkGenerator> symlinkGenerator_;
  std::unique_ptr<hardlinkGenerator> hardlinkGenerator_;
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_EXTRACT_H_
