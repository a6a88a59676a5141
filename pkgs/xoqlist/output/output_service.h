// The output service: sits between the tree walker and standard output.
//
// The walker hands it batches of entries from many tasks at once and tells
// it when a directory is complete; the service filters the entries, has the
// formatter render them and writes text. Two services share this interface:
// the streaming one (porcelain_output.h) writes each batch as soon as it is
// rendered; the post-processing one (post_processing_output.h) writes each
// directory as one sorted block when the directory completes. Both record an
// error code that becomes the program's exit code.
#ifndef XOQLIST_OUTPUT_OUTPUT_SERVICE_H_
#define XOQLIST_OUTPUT_OUTPUT_SERVICE_H_

#include <memory>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqlist/output/settings.h"

namespace xoq::xoqlist::output {

class Service {
 public:
  virtual ~Service() = default;

  // Ends dir (null: the group of an operand that is not a directory): the
  // streaming service writes its "." and ".." (when asked for), the
  // post-processing service its whole block and the errors recorded for it.
  // Runs on the walker's loop, on batch tasks and on the main task; never
  // twice for one directory.
  virtual void CompleteDirProcessing(const FilePtr& dir) = 0;
  // The last failure code recorded (1 or 2), 0 when nothing failed. Any task.
  virtual int GetErrorCode() const = 0;
  // Filters, renders and writes (streaming) or collects (post-processing)
  // the entries of batch, whose directory is parent (null for an operand
  // that is not a directory). Safe for many tasks at once, also for one
  // directory.
  virtual void ProcessDirElements(const FileBatch& batch, const FilePtr& parent) = 0;
  // Reports err at once (streaming) or after the block of the directory
  // whose Path is path (post-processing). Does not change the error code.
  virtual void ProcessDirErrorMessage(const std::string& path, const Error& err) = 0;
  // Returns once everything handed over so far is written (the
  // post-processing service renders blocks off the caller's task). The
  // command calls it after each operand, before the next one starts and
  // before it reads the error code. Main task only.
  virtual void WaitForOutput() {}
};

// The entry filter both services apply: the settings' Filter finds a match
// in name and none of the IgnorePatterns matches it as a shell pattern.
bool IsListed(const Settings& settings, std::string_view name);

// The code a failed entry records: 2 when err is, or wraps, the operating
// system's permission-denied error (EACCES), else 1.
int EntryFailureCode(const Error& err);

}  // namespace xoq::xoqlist::output

#endif  // XOQLIST_OUTPUT_OUTPUT_SERVICE_H_
