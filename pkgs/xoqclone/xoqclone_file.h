// The copier's record of a source entry: the entry, its copy on the
// destination side, the state of that copy, and the print-path records its
// paths are printed through.
//
// Every source entry the copier handles is one of these: each top-level
// source, and, through the wrapping function, every child found, created or
// listed below it, with its parent's record as parent. So the copy of any
// entry is made inside its parent's DestinationFile.
//
// Concurrency: an entry's fields are written by the one task that prepares
// it, before the entry is handed on (to the data copier through its request
// queue, to the walker when the batch callback returns), and only read
// afterwards. Many entries are prepared at once, each creating one name
// inside its destination parent.
#ifndef XOQCLONE_XOQCLONE_FILE_H_
#define XOQCLONE_XOQCLONE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqclone/creation_locks.h"
#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"
#include "pkgs/xoqcore/fs/wrapper_file.h"
#include "pkgs/xoqcore/paths/real_path.h"

namespace xoq::xoqclone {

// The print-path records of one operand: Src for the source operand an
// entry descends from, Dst for the destination as prepared for it. Every
// entry below one operand shares the two records. A null record prints
// paths unchanged.
struct PrintPathInfoPair {
  std::shared_ptr<const PrintPathInfo> Src;
  std::shared_ptr<const PrintPathInfo> Dst;
};

class XoqCloneFile;
using XoqCloneFilePtr = std::shared_ptr<XoqCloneFile>;

// The record. As a File it is its source entry (Inner): WrapperFile passes
// every operation to it, and the child-producing ones (Create, Lookup,
// MakeDir, MakeHardLink, MakeSymLink, ReadDirectory) hand each child to the
// wrapping function with this very record as the parent, so no override is
// needed for that. An anchor (no source entry, no parent) only carries the
// destination directory a top-level source is copied into; nothing but
// GetParentDestinationFile of its child is asked of it.
class XoqCloneFile final : public WrapperFile {
 public:
  // The parent's record, or null (a top-level source's parent is its
  // anchor; an anchor has none).
  FilePtr ParentFile;
  // The entry's copy once it is known (created, found or reused).
  FilePtr DestinationFile;
  // The copy was made by this run (a directory or a regular file).
  bool DstCreated = false;
  // The source lies on the destination's file system (top-level sources
  // only; false for every child).
  bool SameFsWithDst = false;
  // The copy is ready, so the walker may descend into the entry.
  bool ShouldProcessSubdirectories = false;
  xoqclone::PrintPathInfoPair PrintPathInfoPair;

  // Creates the entry's copy, by the source's kind, inside the destination
  // parent under name, and sets ShouldProcessSubdirectories on success.
  //   regular file: created with the default mode (plus owner write), or a
  //     found one reused: truncated when writable, removed and created
  //     again when not writable and force is set. A found entry that is the
  //     source itself (a hard link of it, say) is left alone: "'SRC' and
  //     'DST' are the same file". A found entry is changed only when the
  //     source is readable, so that a copy that could not be made never
  //     costs the old one: "xcfile open: SRC, Permission denied". With
  //     creation_sem, one unit is held around it; with creation_locks, the
  //     destination parent's lock is held around each creation.
  //   directory: made with its temporary mode (plus owner write), or a
  //     found directory reused.
  //   symbolic link: made with setter and the source's target; a found
  //     link or regular file is replaced.
  //   other kinds: "fill file: unsupported file type PATH : KIND".
  // setter is used for symbolic links only. Verbose lines go to standard
  // output; failures are returned with the texts of fill_destination.cpp,
  // wrapping the backend's failure where it is kept for identity tests.
  Error FillDestinationFile(const std::string& name, const FileAttributesSetter& setter, bool verbose, bool force,
                            Semaphore* creation_sem, CreationLocks* creation_locks = nullptr);

  // The source opened for reading and DestinationFile for writing, as one
  // copy session for the data copier; the caller closes it. Errors: "Not a
  // regular file" (source), "Is a directory" (destination), "xcfile open:
  // PATH, REASON" (the side that failed to open; nothing stays open). With
  // both sides on the OS backend, the two open-file units are taken in one
  // step.
  Result<std::shared_ptr<CopyFileSession>> OpenCopy();

  // Whether the source (a top-level one on the destination's file system)
  // is the very path it would be copied to: dst_path itself, or, when
  // dst_is_dir, the source's base name inside it. Compared as cleaned text.
  bool IsSameFile(const std::string& dst_path, bool dst_is_dir);

  // The source's mode as a new copy starts (copy_modes.h), with the
  // process umask; the source's attribute failure otherwise.
  Result<uint32_t> GetNewlyCopiedFilePermissions();
  Result<uint32_t> getNewlyCreatedDirTempPermissions();

  // The parent's DestinationFile: where this entry's copy is made.
  // REQUIRES: ParentFile is an XoqCloneFile (aborts otherwise).
  FilePtr GetParentDestinationFile() const;

  // A path as printed through Src, or through Dst (a leading "./" removed
  // first when remove_dot_slash).
  std::string PrintSrc(const std::string& path) const;
  std::string PrintDst(const std::string& path, bool remove_dot_slash) const;

 private:
  Error fillRegularFile(const std::string& name, bool verbose, bool force, CreationLocks* locks);
  Error fillDirectory(const std::string& name, bool verbose);
  Error fillSymlink(const std::string& name, const FileAttributesSetter& setter, bool verbose);
  // The printed path of name inside the destination parent.
  std::string PrintedNewPath(const std::string& name) const;
};

// A record of a source entry. parent must be null or an XoqCloneFile (any
// other kind aborts). Its wrapping function makes the record of every
// child the same way, with same_fs false and the same print-path records.
XoqCloneFilePtr NewSourceXoqCloneFile(FilePtr source, FilePtr parent, bool same_fs,
                                      std::shared_ptr<const PrintPathInfo> src,
                                      std::shared_ptr<const PrintPathInfo> dst);

// An anchor: the record whose DestinationFile is the directory a top-level
// source is copied into, to serve as that source's parent.
XoqCloneFilePtr NewAnchorXoqCloneFile(FilePtr destination_dir, std::shared_ptr<const PrintPathInfo> src,
                                      std::shared_ptr<const PrintPathInfo> dst);

}  // namespace xoq::xoqclone

#endif  // XOQCLONE_XOQCLONE_FILE_H_
