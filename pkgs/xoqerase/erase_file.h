// The remover's entry record: every entry of a removed tree is wrapped in
// one, so that a directory can learn that some of its children cannot be
// removed for a reason the removal of the directory itself would only
// repeat (no permission, a read-only file system).
//
// Marks travel upwards: an entry that fails that way marks its directory;
// a marked directory that then cannot be removed fails silently and marks
// its own directory. So the entry is reported once and the directories
// above it stay silent.
//
// Marks are only ever set, never cleared, and only on directory records.
// They are set by the batch tasks of a directory's entries and by the
// completions of its subdirectories, and read at the directory's own
// completion, which the walker starts only after all of those have ended;
// the flag is atomic so the hand-over needs no further ordering.
#ifndef XOQERASE_ERASE_FILE_H_
#define XOQERASE_ERASE_FILE_H_

#include <atomic>
#include <memory>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/fs/wrapper_file.h"

namespace xoq::xoqerase {

// The marks an entry record offers beside the core File contract. Every
// entry the remover hands around is a fileImpl, which is both a core File
// and this; AsFile gives this side of a core entry.
class File {
 public:
  virtual ~File() = default;
  // Whether some child of this directory could not be removed for lack of
  // permission or on a read-only file system.
  virtual bool HasInaccessibleChildren() const = 0;
  // Marks this entry's directory (its Parent record), not the entry itself;
  // an entry without a parent changes nothing.
  virtual void SetAsInaccessible() = 0;
};

// The record: the wrapping decorator, whose children (look-ups, creations,
// directory reads) are records again, with this record as their parent.
class fileImpl : public WrapperFile, public File {  // NOLINT: the record's name
 public:
  bool HasInaccessibleChildren() const override { return hasInaccessibleChildren_.load(std::memory_order_acquire); }
  void SetAsInaccessible() override;

 private:
  std::atomic<bool> hasInaccessibleChildren_{false};
};

// The error of NewFile for a parent that is not a record, made once.
extern const Error kErrParentNotEraseFile;

// The package's wrapping function: entry wrapped with parent as its parent
// (parent may be null). A parent that is not a record fails with
// kErrParentNotEraseFile ("provided parent is not of xoqerase.File class").
Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent);

// entry wrapped without a parent and with no marks; null for a null entry.
FilePtr NewParentlessFile(const FilePtr& entry);

// The record side of an entry; null when the entry is not a record.
File* AsFile(const FilePtr& entry);

}  // namespace xoq::xoqerase

#endif  // XOQERASE_ERASE_FILE_H_
