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
  // The same without waiting: false when no unit is free now (or others
  // wait for one).
  bool TryAcquireForDirectory();
  void ReleaseDirectory();
  void AcquireForFile();
  void ReleaseFile();
  // n file units in one step (a reservation, below).
  void AcquireForFiles(int64_t n);
  void ReleaseFiles(int64_t n);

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

// Units for the next n regular files the calling thread opens, taken in
// one step: a task that needs two files open at once (a copy's source and
// destination) takes both units together, so that tasks each holding one
// and waiting for a second can never wait on each other for ever. The
// opens made by this thread while the reservation lives take their unit
// from it (each open file still gives its unit back when it is closed);
// units not used by the end go back then. At most the whole set is
// reserved. Reservations on one thread nest: the inner one is used first.
class FileUnitsReservation {
 public:
  explicit FileUnitsReservation(int64_t n);
  ~FileUnitsReservation();
  FileUnitsReservation(const FileUnitsReservation&) = delete;
  FileUnitsReservation& operator=(const FileUnitsReservation&) = delete;

  // Units not yet used by an open.
  int64_t Left() const { return left_; }

 private:
  friend bool TakeReservedFileUnit(const OpenFileUnits& units);
  std::shared_ptr<OpenFileUnits> units_;
  int64_t left_;
  FileUnitsReservation* outer_;
};

// For an open of a regular file: true when a reservation of this thread on
// units had a unit left, which now belongs to the open file.
bool TakeReservedFileUnit(const OpenFileUnits& units);

// The units in force (3996 unless a test changed them).
std::shared_ptr<OpenFileUnits> CurrentOpenFileUnits();

// Test seam: replaces the open-file units by a set of n.
// REQUIRES: no directory or file of the backend is open.
void SetOpenFileSemaphoreSizeForTest(int64_t n);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_PROCESS_STATE_H_
