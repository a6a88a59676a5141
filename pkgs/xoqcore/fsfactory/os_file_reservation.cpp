/*
 * Builds and destroys the implementation here, where local::FileUnitsReservation is a complete
 * type for std::unique_ptr.
 */
#include "pkgs/xoqcore/fsfactory/os_file_reservation.h"

#include "pkgs/xoqcore/local/process_state.h"

namespace xoq {

OsFileOpenReservation::OsFileOpenReservation(int64_t n) : impl_(std::make_unique<local::FileUnitsReservation>(n)) {}

OsFileOpenReservation::~OsFileOpenReservation() = default;

}  // namespace xoq
