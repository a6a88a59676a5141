// The directory-attribute finalizer of an extraction.
//
// While an archive is extracted every directory must stay writable and
// searchable by its owner until everything below it is in place, and its
// modification time changes with each entry made in it. So the attribute
// step gives a directory owner write and search at once and remembers here
// the mode and time it must end with; after the archive walk Finalize
// applies them, deepest directories first, so that no directory is closed
// or stamped before its descendants are finished.
#ifndef XOQARC_EXTRACT_FINALIZER_H_
#define XOQARC_EXTRACT_FINALIZER_H_

#include <memory>

#include "pkgs/xoqcore/frame/performance_settings.h"
#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqarc {

class FileAttributesFinalizer {
 public:
  virtual ~FileAttributesFinalizer() = default;

  // Remembers attrs for dir, to be applied by Finalize. Only the mode, the
  // modification time and the access time of attrs are kept; a present
  // owner, group or size is a programming error (the attribute step applies
  // those at once). Safe from many tasks at once.
  virtual void AddFile(const FilePtr& dir, const FileAttributesSetter& attrs) = 0;

  // Applies every remembered record with the entry's ChangeAttr, level by
  // level from the deepest (the number of "/" in the directory's Path) to
  // the shallowest; within a level in the order added, in batches of the
  // provider's GetBatchSize records, at most GetMaxConcurrentBatches
  // batches at once. A failure prints "error while changing file attributes
  // <error>\n" on standard error and the others go on. True when every
  // change succeeded; nothing added gives true. Runs once, with no AddFile
  // in progress; it waits for nothing but its own tasks.
  virtual bool Finalize(const PerformanceSettingsProvider& provider) = 0;
};

std::unique_ptr<FileAttributesFinalizer> NewFileAttributesFinalizer();

}  // namespace xoq::xoqarc

#endif  // XOQARC_EXTRACT_FINALIZER_H_
