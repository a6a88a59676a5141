// Process-wide state of the OS backend: its configuration switches and the
// open-file units that bound the directories and files it keeps open.
#ifndef XOQCORE_LOCAL_PROCESS_STATE_H_
#define XOQCORE_LOCAL_PROCESS_STATE_H_

#include <cstdint>
#include <memory>

#include "pkgs/xoqcore/common/semaphore.h"

namespace xoq::local {

// FileSystemConfigKey::kCacheAttributes: keep attributes read by look-ups on the entries (default on).
bool CacheAttributes();
void SetCacheAttributes(bool on);
// FileSystemConfigKey::kRefreshAttrsAfterWrite: refresh an open file's kept attributes after a write.
bool RefreshAfterWrite();
void SetRefreshAfterWrite(bool on);
// Whether a new symbolic link's attributes are applied with the
// ownership fallback (default on; the archiver turns it off).
bool SymlinkOwnershipFallback();
void SetSymlinkOwnershipFallback(bool on);

// The open-file units: one held by each open directory and each open file.
// Directories may hold only part of them, so that a file operation always
// finds units that no directory can take: a walker whose open directories
// wait for batch work that opens files can never starve that work.
class OpenFileUnits {
 public:
  explicit OpenFileUnits(int64_t size);
  OpenFileUnits(const OpenFileUnits&) = delete;
  OpenFileUnits& operator=(const OpenFileUnits&) = delete;

  void AcquireForDirectory();
  void ReleaseDirectory();
  void AcquireForFile();
  void ReleaseFile();

  int64_t Size() const { return size_; }
  // Most units directories may hold at once.
  int64_t DirectoryCap() const { return dir_cap_; }
  // Units free right now (for tests).
  int64_t Available() { return total_.Available(); }

 private:
  int64_t size_;
  int64_t dir_cap_;
  Semaphore total_;
  Semaphore dirs_;
};

// The units in force (3996 unless a test changed them).
std::shared_ptr<OpenFileUnits> CurrentOpenFileUnits();

// Test seam: replaces the open-file units by a set of n.
// REQUIRES: no directory or file of the backend is open.
void SetOpenFileSemaphoreSizeForTest(int64_t n);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_PROCESS_STATE_H_
