// Open-file units of the OS backend reserved ahead of opens, for programs
// that reach the backend only through the factory.
#ifndef XOQCORE_FSFACTORY_OS_FILE_RESERVATION_H_
#define XOQCORE_FSFACTORY_OS_FILE_RESERVATION_H_

#include <cstdint>
#include <memory>

namespace xoq {

namespace local {
class FileUnitsReservation;
}  // namespace local

// Takes, in one step, the OS backend's open-file units for the next n
// regular files the calling thread opens through that backend; units no
// open used go back when it ends. A task that keeps two files of the OS
// backend open at once (a copy's source and destination) takes both units
// together this way, so that tasks each holding one unit never wait on
// each other for a second. Opens through the NFS client take no units.
class OsFileOpenReservation {
 public:
  explicit OsFileOpenReservation(int64_t n);
  ~OsFileOpenReservation();
  OsFileOpenReservation(const OsFileOpenReservation&) = delete;
  OsFileOpenReservation& operator=(const OsFileOpenReservation&) = delete;

 private:
  std::unique_ptr<local::FileUnitsReservation> impl_;
};

}  // namespace xoq

#endif  // XOQCORE_FSFACTORY_OS_FILE_RESERVATION_H_
