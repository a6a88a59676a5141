// The file-system contract: every program and the tree walker reach files
// through these interfaces, whichever backend (OS or user-space NFS) serves
// them.
//
// All operations report failure by returning an error beside the result;
// backends return the shared error values of pkgs/xoqcore/errors.h wherever
// a failure has one (compared by identity), and callers wrap them with
// context. No exceptions cross this contract.
//
// Entries, attribute records and file systems are shared by many tasks at
// once: every operation may be called concurrently on different entries and
// on one file system.
#ifndef XOQCORE_FS_FILE_SYSTEM_H_
#define XOQCORE_FS_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/common/fs_type.h"
#include "pkgs/xoqcore/fs/attributes.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq {

class File;
class FileSystem;
class ReadDirIter;
class FileIOSession;
class DirCompressor;

using FilePtr = std::shared_ptr<File>;
using FileSystemPtr = std::shared_ptr<FileSystem>;
using ReadDirIterPtr = std::shared_ptr<ReadDirIter>;
using FileIOSessionPtr = std::shared_ptr<FileIOSession>;
using DirCompressorPtr = std::shared_ptr<DirCompressor>;

// The entries returned by one Next, in the order the backend read them.
using FileBatch = std::vector<FilePtr>;

// An entry that copies its name into a caller's buffer (at most len bytes),
// returning the count. Entries of both backends offer it.
class NameCopyingFile {
 public:
  virtual ~NameCopyingFile() = default;
  virtual std::size_t CopyName(char* buf, std::size_t len) const = 0;
};

// One entry of a file system. An entry keeps its parent alive; an entry made
// by a directory read reports as Parent the very directory object that was
// read, so callers may key per-directory state by that object's identity.
// A regular file just made and, unless its open failed, its session.
struct CreatedFile {
  FilePtr file;
  FileIOSessionPtr session;
};

class File : public std::enable_shared_from_this<File> {
 public:
  virtual ~File() = default;

  // The entry's attributes: those kept on the entry when attribute caching
  // (FileSystemConfigKey::kCacheAttributes) is on and the entry has them, else read now.
  virtual Result<AttributesPtr> Attributes() = 0;
  // Applies every present attribute the backend can set. Only the owner or
  // group given changes (an absent one is left as the entry has it now, not
  // as it was last read), and a mode given with set-id bits holds after an
  // ownership change in the same call.
  virtual Error ChangeAttr(const FileAttributesSetter& attrs) = 0;
  // Whether the process may open the entry in that mode. A refusal for lack
  // of permission is false with no error.
  virtual Result<bool> CheckAccess(XOQFlag flag) = 0;
  // Creates a regular file of that name in this directory. With a mode
  // given, the file is never more open than its permission bits at any time.
  virtual Result<FilePtr> Create(const std::string& name, const FileAttributesSetter& attrs) = 0;
  // Create, then Open(kWrite) of the new file: the OS backend does both
  // with one descriptor. A failed open leaves the file made: it is given
  // without a session, with the open's error.
  virtual Result<CreatedFile> CreateForWriting(const std::string& name, const FileAttributesSetter& attrs);
  // The child of that name; "No such file or directory" when missing, "Not a
  // directory" in a non-directory.
  virtual Result<FilePtr> Lookup(const std::string& name) = 0;
  virtual Result<FilePtr> MakeDir(const std::string& name, const FileAttributesSetter& attrs) = 0;
  // Gives target a further name in this directory.
  virtual Result<FilePtr> MakeHardLink(const std::string& name, const FilePtr& target) = 0;
  virtual Result<FilePtr> MakeSymLink(const std::string& name, const std::string& target,
                                      const FileAttributesSetter& attrs) = 0;
  // The entry's last path element.
  virtual const std::string& Name() const = 0;
  // The NFS file system of an NFS entry; null for an OS-backend entry.
  virtual FileSystemPtr NfsServer() const = 0;
  // Opens the entry's data.
  virtual Result<FileIOSessionPtr> Open(XOQFlag flag) = 0;
  // The entry it was found in; null for a root.
  virtual FilePtr Parent() const = 0;
  // The parent's path, "/" and the name: absolute for the OS backend, inside
  // the export for the NFS client (whose export root is "" or ".").
  virtual std::string Path() const = 0;
  // Starts reading this directory.
  virtual Result<ReadDirIterPtr> ReadDirectory() = 0;
  // The target of a symbolic link.
  virtual Result<std::string> ReadLink() = 0;
  // Removes the entry (a file, or an empty directory).
  virtual Error Remove() = 0;
  // The entry's kind (may cost an attribute read for an NFS entry).
  virtual XOQType Type() = 0;

  // The entry's name-copying side, or null when it offers none. A virtual
  // call rather than a cross-cast: the lister asks it of every entry, and a
  // cross-cast costs a walk of the type's bases each time.
  virtual const NameCopyingFile* AsNameCopyingFile() const { return nullptr; }
};

// A File that can give a copy of itself without kept attributes, so that the
// copy's next Attributes reads them afresh. Callers test for it at run time.
inline Result<CreatedFile> File::CreateForWriting(const std::string& name, const FileAttributesSetter& attrs) {
  Result<FilePtr> f = Create(name, attrs);
  if (f.err) return {CreatedFile{f.value, nullptr}, f.err};
  Result<FileIOSessionPtr> s = f.value->Open(XOQFlag::kWrite);
  return {CreatedFile{f.value, s.value}, s.err};
}

class CopiableFile : public File {
 public:
  virtual std::shared_ptr<CopiableFile> CopyWithoutAttrs() = 0;
};

// The result of ReadDirIter::Next. When err is set, files and entry_errors
// are to be ignored.
struct DirBatch {
  FileBatch files;
  std::vector<Error> entry_errors;
  Error err;
};

// A directory read in batches. A batch never contains "." or "..". The
// iterator releases what it holds by itself once it has delivered its last
// entry; Close is for a reader that stops before that, and is idempotent.
class ReadDirIter {
 public:
  virtual ~ReadDirIter() = default;
  virtual void Close() = 0;
  // Whether another Next may yield entries.
  virtual bool HasNext() = 0;
  // At most n entries. REQUIRES: n >= 1.
  virtual DirBatch Next(int n) = 0;
  // A hint, before the first Next, from a reader that touches each entry's
  // inode in turn (a removal): a backend whose inodes sit in tables on disk
  // may read ahead and hand entries out in inode order, at the cost of
  // holding what it read ahead. The default changes nothing.
  virtual void PreferInodeOrder() {}
};

// An open file. Read at the end of the data returns 0 bytes and kErrEOF
// (pkgs/xoqcore/common/os_error.h).
//
// One session may serve many tasks at once (a copy's chunk tasks share
// it): ReadAt and WriteAt may be called from many tasks at the same time,
// each with ranges of its own. Read and SeekForward move the session's one
// position and are for one task at a time. Close comes after every other
// call has returned.
class FileIOSession {
 public:
  virtual ~FileIOSession() = default;
  virtual Error Close() = 0;
  virtual Result<std::size_t> Read(char* buf, std::size_t len) = 0;
  virtual Result<std::size_t> ReadAt(char* buf, std::size_t len, int64_t offset) = 0;
  // Moves the position forward by count; returns the new position.
  virtual Result<int64_t> SeekForward(int64_t count) = 0;
  virtual Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) = 0;

  // What CopyRangeTo did.
  struct RangeCopy {
    std::size_t copied = 0;    // bytes copied from the offset on
    bool end_of_file = false;  // the source ended before len bytes
    Error err;                 // a failure after bytes were copied (not one of the copy itself)
  };
  // Copies len bytes at offset of this session to dst at the same offset
  // without them passing through the caller (the kernel's copy between two
  // open files of the OS backend), as far as it can: the caller moves what
  // was not copied through buffers of its own. A copy the kernel refuses or
  // that fails stops there without an error, so that the caller's read or
  // write meets the failure again and reports it in its own words. Neither
  // looks at the bytes: a copy that must leave holes for zeros cannot use
  // it. The base class copies nothing.
  virtual RangeCopy CopyRangeTo(FileIOSession& /*dst*/, int64_t /*offset*/, std::size_t /*len*/) { return {}; }

  // A hint that the len bytes at offset are about to be written. The OS
  // backend allocates their blocks ahead, keeping the file's size, so the
  // writes that follow skip the file system's allocation of each block as
  // it is first written (for one file written by many tasks, that work is
  // done under the file's lock, one writer at a time); Close then frees what
  // is left beyond the end of the file. Never changes the file's size or
  // content; a refusal (no room, a file system without it) is ignored, and
  // the writes allocate as they go. The base class does nothing.
  virtual void ReserveAhead(int64_t /*offset*/, int64_t /*len*/) {}

  // The attributes of the open file itself, read now (on the OS backend one
  // fstat, with no path to resolve), or null when the backend offers none
  // or the read failed: the caller then reads its entry's (File::
  // Attributes). Before Close. The base class gives null.
  virtual AttributesPtr OpenFileAttributes() { return nullptr; }
};

// Turns a directory entry into a compact value and back: for the NFS client
// its file handle, for the OS backend its read-only flag (as bytes).
class DirCompressor {
 public:
  virtual ~DirCompressor() = default;
  virtual Result<std::string> Deflate(const FilePtr& dir) = 0;
  // A directory entry for path and value. For the OS backend the entry is a
  // root: every later operation resolves path whole, as the kernel does.
  virtual Result<FilePtr> Inflate(const std::string& path, const std::string& value) = 0;
  // The directory entry at base/relative_path for value (Deflate's value of
  // that directory), such that every later creation, removal, link,
  // attribute change, open and directory read on it, and on entries made or
  // found below it, resolves each component from base without following a
  // symbolic link: a link on the way (put there at any time) fails the
  // operation with the backend's error and never leads outside base. (The
  // OS backend's Lookup and attribute reads go by the whole path, as
  // everywhere in that backend: they may see through such a link, and what
  // they return is again contained.) The OS backend builds the entry as
  // children chained under base with no system call; the NFS client by the
  // directory's file handle.
  // relative_path is a clean relative path ("a/b/c": no empty, "." or ".."
  // component, no leading or trailing "/"); anything else is
  // kErrInvalidArgument (IsCleanRelativePath, relative_path.h).
  virtual Result<FilePtr> InflateBelow(const FilePtr& base, const std::string& relative_path,
                                       const std::string& value) = 0;
};

// One mounted file system as a backend presents it.
class FileSystem : public std::enable_shared_from_this<FileSystem> {
 public:
  virtual ~FileSystem() = default;
  virtual DirCompressorPtr GetDirInflator() = 0;
  // The entry at path, as the backend understands paths.
  virtual Result<FilePtr> GetFile(const std::string& path) = 0;
  virtual FileSystemLimits GetFileSystemLimits() = 0;
  // kLocalFS for the OS backend, kNFS for the user-space NFS client.
  virtual FsType GetType() = 0;
  // An unknown key is a programming error ("Unknown config key - {}").
  virtual void SetConfigKey(FileSystemConfigKey key, bool value) = 0;
};

}  // namespace xoq

#endif  // XOQCORE_FS_FILE_SYSTEM_H_
