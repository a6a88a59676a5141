// Human-readable sizes and listing dates with localized month names.
//
// The locale of dates is chosen once per process, at the first date
// formatted or measured: the first of the 37 supported locale names that
// the environment variable LC_TIME begins with (so de_DE.UTF-8 selects
// de_DE), else en_US (LC_TIME unset, empty, or matching none).
#ifndef XOQCORE_DISPLAY_FILE_UTILITIES_H_
#define XOQCORE_DISPLAY_FILE_UTILITIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq {

class FileUtilities {
 public:
  virtual ~FileUtilities() = default;
  // The listing date of the entry's modification time, in local time: the
  // locale's abbreviated month name, a blank, the day right-aligned in two
  // characters, then " HH:MM" when the time is at most half a year
  // (15778800 s) old or in the future, else "  YYYY" ("Mar  5 14:07",
  // "Mar  5  2019" in en_US). When the attributes cannot be read: blanks
  // and "?" right-aligned to DateLength() bytes, with the failure.
  virtual Result<std::string> FileDate(File& entry) const = 0;
  // The size in decimal; when human_readable and at least 1024, in units of
  // 1024 (K M G T P E) rounded up to one decimal ("1.1K"), or to a whole
  // unit when the one-decimal text would be five characters or longer
  // ("10K", "1024K").
  virtual std::string FileSize(uint64_t size, bool human_readable) const = 0;
  // The length in bytes of a recent date in the chosen locale, measured
  // once when the record was made (12 in en_US). Names of different
  // months may differ in length in some locales; this is the width of the
  // current month's date.
  virtual int DateLength() const = 0;
};

// The current time (seconds and nanoseconds since the epoch).
using Clock = std::function<Timespec()>;

// The process-wide record, made at the first call (and then shared).
std::shared_ptr<const FileUtilities> GetFileUtilities();

// A record with its own clock (tests; null clock: the system clock).
std::shared_ptr<const FileUtilities> NewFileUtilities(Clock clock);

// The date text of a modification time at the given present time, in the
// chosen locale (what FileDate shows).
std::string FormatListingDate(Timespec mtime, Timespec now);

// The locale dates use ("en_US", "de_DE", ...), chosen at the first call.
std::string DateLocaleName();

namespace internal {
// Forgets the chosen locale so the next date chooses again from LC_TIME.
// Tests only: not safe while other tasks format dates.
void ResetDateLocaleForTest();
}  // namespace internal

}  // namespace xoq

#endif  // XOQCORE_DISPLAY_FILE_UTILITIES_H_
