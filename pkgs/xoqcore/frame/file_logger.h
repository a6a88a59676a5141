// Points the process-wide debug log at its file.
#ifndef XOQCORE_FRAME_FILE_LOGGER_H_
#define XOQCORE_FRAME_FILE_LOGGER_H_

#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

class FileLogger {
 public:
  virtual ~FileLogger() = default;
  // An empty path sends the debug log nowhere. Otherwise the file is opened
  // for appending (created 0666 less the umask when missing) and becomes the
  // log's destination; a failure to open is returned unchanged (the
  // platform's "open PATH: reason") and leaves the destination as it was.
  virtual Error Init(const std::string& path) = 0;
};

// The logger over common/debug_log.h (no state of its own).
class fileLoggerImpl : public FileLogger {  // NOLINT: the record's name
 public:
  Error Init(const std::string& path) override;
};

std::shared_ptr<FileLogger> NewFileLogger();

}  // namespace xoq

#endif  // XOQCORE_FRAME_FILE_LOGGER_H_
