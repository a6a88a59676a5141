// One entry of the OS backend.
//
// An entry keeps its name, its kind (fixed when it is made), its parent
// and, with attribute caching on, the attributes last read; its path is
// built on demand from the chain of parents, so a directory listing costs
// one small object per entry. Entries made by a directory read carry the
// kind from the directory record and no attributes.
//
// Operations that change the tree or open an entry below the root never
// follow a symbolic link in a component below the root's path (see
// beneath.h); the root's own path is resolved as the kernel resolves it.
#ifndef XOQCORE_LOCAL_LOCAL_FILE_H_
#define XOQCORE_LOCAL_LOCAL_FILE_H_

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/local/beneath.h"
#include "pkgs/xoqcore/local/path_buf.h"

namespace xoq::local {

struct OpenDirHandle;
struct OpenFileDescriptor;

class LocalFile final : public CopiableFile, public NameCopyingFile {
 public:
  // A root: path as given (one trailing "/" already removed).
  LocalFile(std::string path, XOQType type, bool read_only, AttributesPtr fi);
  // A child of parent.
  LocalFile(std::shared_ptr<LocalFile> parent, std::string name, XOQType type, bool read_only,
            AttributesPtr fi);

  Result<AttributesPtr> Attributes() override;
  Error ChangeAttr(const FileAttributesSetter& attrs) override;
  Result<bool> CheckAccess(XOQFlag flag) override;
  Result<FilePtr> Create(const std::string& name, const FileAttributesSetter& attrs) override;
  // One exclusive open makes the file, its mode is checked on that
  // descriptor, and the session writes through it.
  Result<CreatedFile> CreateForWriting(const std::string& name, const FileAttributesSetter& attrs) override;
  Result<FilePtr> Lookup(const std::string& name) override;
  Result<FilePtr> MakeDir(const std::string& name, const FileAttributesSetter& attrs) override;
  Result<FilePtr> MakeHardLink(const std::string& name, const FilePtr& target) override;
  Result<FilePtr> MakeSymLink(const std::string& name, const std::string& target,
                              const FileAttributesSetter& attrs) override;
  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override { return nullptr; }
  Result<FileIOSessionPtr> Open(XOQFlag flag) override;
  FilePtr Parent() const override { return parent_; }
  std::string Path() const override;
  Result<ReadDirIterPtr> ReadDirectory() override;
  Result<std::string> ReadLink() override;
  Error Remove() override;
  XOQType Type() override { return type_; }
  std::shared_ptr<CopiableFile> CopyWithoutAttrs() override;
  const NameCopyingFile* AsNameCopyingFile() const override { return this; }
  std::size_t CopyName(char* buf, std::size_t len) const override;

  // Builds this entry's path into buf.
  void AppendPath(PathBuf& buf) const;
  const TreeRoot& Root() const;
  bool ReadOnly() const { return read_only_; }
  // Replaces the kept attributes (null drops them); no-op with caching off.
  void StoreAttributes(AttributesPtr fi);
  void DropAttributes();
  // Reads fresh attributes by lstat (token) and keeps them when caching is
  // on. The error is the operating system's, unchanged.
  Result<AttributesPtr> ReloadAttributes();
  // The same relative to in_dir, the holding directory's descriptor while it
  // is being read (null: by the whole path).
  Result<AttributesPtr> ReloadAttributesIn(const std::shared_ptr<OpenDirHandle>& in_dir);
  // The kept attributes, null when none are kept (or caching is off).
  AttributesPtr KeptAttributes() const;

  // The descriptor of this directory while an iterator reads it (null when
  // none is open).
  std::shared_ptr<OpenDirHandle> OpenDir() const;
  void PublishOpenDir(const std::shared_ptr<OpenDirHandle>& h);
  // The descriptor of the directory that holds this entry while an iterator
  // reads it, when the entry's name is a single component: calls on the
  // entry may then go relative to it by Name(). Null otherwise (a root,
  // a name of several components, no iterator open).
  std::shared_ptr<OpenDirHandle> HoldingDir() const;
  // A descriptor of this directory for calls on its entries: the one open
  // now, else a new one (opened without following links below the root)
  // that is shared the same way while calls hold it. Null when none is
  // open and no open-file unit is free at once, or the open fails. The
  // caller holds a system-call token.
  std::shared_ptr<OpenDirHandle> OpenDirForEntries();

  // The descriptor of this regular file while a session has it open (null
  // when none, or for another kind of entry).
  std::shared_ptr<OpenFileDescriptor> OpenFile() const;
  void PublishOpenFile(const std::shared_ptr<OpenFileDescriptor>& d);

  std::shared_ptr<LocalFile> Self() { return std::static_pointer_cast<LocalFile>(shared_from_this()); }

 private:
  // The child path of name (one trailing "/" removed), for errors and
  // look-ups.
  void AppendChildPath(PathBuf& buf, std::string_view name) const;
  Result<FilePtr> PlaceholderDir(const std::string& name);
  // Create and CreateForWriting: with session set, the new file's
  // descriptor becomes its session (an open-file unit is taken first).
  Result<FilePtr> CreateFile(const std::string& name, const FileAttributesSetter& attrs, FileIOSessionPtr* session);

  // Kept attributes, swapped whole under one of a few shared locks (see
  // AttrLock): entries are many and small.
  AttributesPtr fi_;
  // Under OpenDirLock: a directory's OpenDirHandle while it is read, a
  // regular file's OpenFileDescriptor while it is open (one slot: an entry
  // is never both, and entries are many).
  std::weak_ptr<void> open_;
  // Whether fi_ is set, readable without the lock: entries of a listing
  // keep none, and an ownership change of each would otherwise take the
  // lock twice only to find nothing. Written under the lock.
  std::atomic<bool> has_fi_;
  // Whether open_ may hold a live object, readable without the lock: set
  // when one is published, cleared by a look-up that finds it gone. Every
  // file of a directory asks the directory's slot (all under one lock
  // stripe), and most of them after the directory was read to its end: they
  // then find nothing without taking the lock. A stale false only sends a
  // call by the whole path. Written under the lock.
  mutable std::atomic<bool> has_open_{false};
  const std::shared_ptr<LocalFile> parent_;
  const std::string name_;
  // Set for a root only.
  const std::unique_ptr<TreeRoot> root_;
  const XOQType type_;
  const bool read_only_;
};

// Keeps an entry's name from containing a NUL (refused before any call).
bool HasNul(std::string_view s);

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_LOCAL_FILE_H_
