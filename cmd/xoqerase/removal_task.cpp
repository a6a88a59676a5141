#include "cmd/xoqerase/removal_task.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "pkgs/xoqerase/erase_file.h"

namespace xoq::xoqerase {

namespace {

bool IsInaccessibleFailure(const Error& err) { return Is(err, kErrReadOnly) || Is(err, kErrPermissionDenied); }

void MarkParentOf(const FilePtr& entry) {
  if (File* record = AsFile(entry)) record->SetAsInaccessible();
}

}  // namespace

std::string RemovalTask::GetPathToPrintForProcessedPath(const std::string& processed) const {
  debuglog::Log("taskXoqeraseContext.GetPathToPrintForProcessedPath");
  if (!print_) return processed;
  return print_->GetPathToPrint(processed);
}

Error RemovalTask::KickoffXoqerase(const FilePtr& root, bool keep_root, const PerformanceSettingsProvider& settings) {
  // Marking the root sets the flag of this wrapper of its parent only.
  Result<FilePtr> wrapped = NewFile(root, NewParentlessFile(root->Parent()));
  if (wrapped.err) return wrapped.err;
  const FilePtr record = std::move(wrapped.value);

  if (record->Type() != XOQType::kDirectory) {
    // The root passed the special-directory tests in its preparation.
    ProcessFiles(FileBatch{record}, false);
    return nullptr;
  }
  if (!options_.isRecursive) {
    if (!options_.isEmptyDir) {
      return Errorf("cannot remove '{}': Is a directory", GetPathToPrintForProcessedPath(record->Path()));
    }
    ProcessDir(record);
    return nullptr;
  }

  const bool check = checkSpecialDirs_;
  auto builder = NewWalkerBuilder(
      settings,
      [this, check](const FilePtr& dir) { return !(check && ctx_.HasParentWithSpecialPath(*dir)); },
      [this, check](const FileBatch& batch) { ProcessFiles(batch, check); },
      [this, keep_root, record](const FilePtr& dir) {
        if (keep_root && dir == record) {
          if (!options_.force) {
            PrintError(fmt::format("cannot remove '{}': Not a directory\n",
                                   GetPathToPrintForProcessedPath(record->Path())));
            ctx_.SetReturnValue(1);
          }
          return;
        }
        ProcessDir(dir);
      },
      kWalkerStrategyQueue);
  // A directory that cannot be read for lack of permission is not worth a
  // message of its own: it still completes, and its removal reports it.
  builder->SetCompleteDirErrorHandler([](const Error& err, const std::string&) { return !Is(err, kErrPermissionDenied); });
  // The kernel serialises the unlinks of one local directory on that
  // directory's lock: batches of one directory removed at once only spin on
  // it. So each local directory's batches are removed by the task that reads
  // it, directories still in parallel. On 1000 x 1000 files (ext4, 15 cores)
  // that took 3.5 s and 18 s of CPU instead of 4.9 s and 40 s; one flat
  // directory of 1M files 17-21 s instead of 22-25 s. Tried on that flat
  // directory and dropped: a second unlinker in it (a quarter of an unlink,
  // the inode's eviction, runs after the lock is let go) took 10% off the
  // wall time for 60% more CPU. Entries come in inode order, read ahead in
  // windows as GNU rm reads them: with the two programs taking turns on
  // fresh copies (4 rounds), the flat 1M went from 5% behind rm to level
  // with it; single runs spread by 15%, so only taking turns shows it. An
  // NFS server overlaps the round trips of one directory's removals, so NFS
  // batches keep their tasks.
  if (root->NfsServer() == nullptr) builder->SetProcessBatchesOnReader(true).SetPreferInodeOrder(true);
  return builder->Walk(record);
}

void RemovalTask::ProcessFiles(const FileBatch& batch, bool check_special) {
  if (options_.beforeBatchForTest) options_.beforeBatchForTest(batch);
  std::string reports;
  for (const FilePtr& entry : batch) {
    if (entry->Type() == XOQType::kDirectory) continue;
    Error err;
    if (check_special && ctx_.HasParentWithSpecialPath(*entry)) {
      err = Errorf("permission denied: file '{}' is in a special directory",
                   GetPathToPrintForProcessedPath(entry->Path()));
    } else {
      err = entry->Remove();
    }
    if (!HandleRemoveError(entry, err)) {
      if (options_.isVerbose) {
        reports += fmt::format("removed '{}'\n", GetPathToPrintForProcessedPath(entry->Path()));
      }
      continue;
    }
    if (IsInaccessibleFailure(err)) {
      MarkParentOf(entry);
      continue;
    }
    // Any other failure leaves the rest of the batch alone.
    break;
  }
  if (!reports.empty()) Stdout().Write(reports);
}

void RemovalTask::ProcessDir(const FilePtr& dir) {
  Error err = dir->Remove();
  if (!HandleRemoveError(dir, err)) {
    if (options_.isVerbose) {
      Stdout().Write(fmt::format("removed directory '{}'\n", GetPathToPrintForProcessedPath(dir->Path())));
    }
    return;
  }
  // A directory refused for lack of permission is reported once, like a
  // file: the directories above it stay silent.
  if (IsInaccessibleFailure(err)) MarkParentOf(dir);
}

bool RemovalTask::HandleRemoveError(const FilePtr& entry, Error err) {
  if (!err) return false;
  if (Is(err, kErrFileExists)) err = kErrNotEmpty;
  if (Is(err, kErrNotEmpty) || Is(err, kErrReadOnly)) {
    File* record = AsFile(entry);
    if (record != nullptr && record->HasInaccessibleChildren()) {
      record->SetAsInaccessible();
      return true;
    }
  }
  PrintError(fmt::format("xoqerase: cannot remove '{}': {}\n", GetPathToPrintForProcessedPath(entry->Path()),
                         ErrorText(err)));
  ctx_.SetReturnValue(1);
  return true;
}

}  // namespace xoq::xoqerase
