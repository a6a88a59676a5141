// An entry of the user-space NFS client: one object per entry as it was
// reached (by path, look-up, creation or directory listing).
#ifndef XOQCORE_NFS_NFS_FILE_H_
#define XOQCORE_NFS_NFS_FILE_H_

#include <memory>
#include <string>

#include "pkgs/xoqcore/common/atomic_shared_ptr.h"
#include "pkgs/xoqcore/fs/file_system.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"

namespace xoq::nfs {

class NfsServer;
class NfsFile;
using NfsFilePtr = std::shared_ptr<NfsFile>;
using StoredAttrs = std::shared_ptr<const AttributesBuilder>;

class NfsFile final : public File, public NameCopyingFile {
 public:
  // Use NewFile (or NfsServer's root) instead. path is the entry's full path.
  NfsFile(std::string name, Nfs_Fh3 fh, std::shared_ptr<nfs::NfsServer> server, StoredAttrs attrs,
          std::string path, NfsFilePtr parent);

  Result<AttributesPtr> Attributes() override;
  Error ChangeAttr(const FileAttributesSetter& attrs) override;
  Result<bool> CheckAccess(XOQFlag flag) override;
  Result<FilePtr> Create(const std::string& name, const FileAttributesSetter& attrs) override;
  Result<FilePtr> Lookup(const std::string& name) override;
  Result<FilePtr> MakeDir(const std::string& name, const FileAttributesSetter& attrs) override;
  Result<FilePtr> MakeHardLink(const std::string& name, const FilePtr& target) override;
  Result<FilePtr> MakeSymLink(const std::string& name, const std::string& target,
                              const FileAttributesSetter& attrs) override;
  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override;
  Result<FileIOSessionPtr> Open(XOQFlag flag) override;
  FilePtr Parent() const override { return parent_; }
  std::string Path() const override { return path_; }
  const std::string& path_ref() const { return path_; }
  Result<ReadDirIterPtr> ReadDirectory() override;
  Result<std::string> ReadLink() override;
  Error Remove() override;
  // The kind from the attributes; an entry whose attributes cannot be read
  // reports the unknown kind (7).
  XOQType Type() override;

  const NameCopyingFile* AsNameCopyingFile() const override { return this; }
  std::size_t CopyName(char* buf, std::size_t len) const override;

  // --- used inside the client ---
  const Nfs_Fh3& fh() const { return fh_; }
  const std::shared_ptr<nfs::NfsServer>& server() const { return server_; }
  const NfsFilePtr& parent() const { return parent_; }
  // The stored attributes, or null.
  StoredAttrs stored() const { return fa_.load(); }
  // Replaces the stored record when attribute caching is on (null empties).
  void UpdateAttributes(const Post_Op_Attr& attr);
  void UpdateAttributes(StoredAttrs attrs);
  // Replaces the stored record whatever the caching.
  void SetStored(StoredAttrs attrs) { fa_.store(std::move(attrs)); }
  // The kind, or the failure to read it.
  Result<XOQType> KindOrError();
  // The attributes as the contract record (stored or read now).
  Result<StoredAttrs> Attrs();
  // A copy with another name (same handle, record, path and parent).
  NfsFilePtr CopyNamed(const std::string& name) const;
  // Only for an entry not yet handed to anyone (GetFile's result).
  void set_path(std::string path) { path_ = std::move(path); }

 private:
  Result<FilePtr> MakeDirPlain(const std::string& name, const FileAttributesSetter& attrs);
  Result<FilePtr> MakeDirLookup(const std::string& name, const FileAttributesSetter& attrs);
  Error DoChangeAttr(const FileAttributesSetter& attrs);
  // The entry for a successful CREATE, MKDIR or SYMLINK reply.
  Result<FilePtr> CreatedEntry(const std::string& name, const CREATEres& res,
                               bool print_notices_on_stdout);
  Sattr3 ToSattr3(const FileAttributesSetter& attrs);

  std::string name_;
  Nfs_Fh3 fh_;
  std::shared_ptr<nfs::NfsServer> server_;
  AtomicSharedPtr<const AttributesBuilder> fa_;
  std::string path_;
  NfsFilePtr parent_;
};

// The one constructor of entries below a root: the path is the parent's
// path, "/" and the name. Fails with kErrParentNil without a parent.
Result<NfsFilePtr> NewFile(const std::string& name, Nfs_Fh3 fh,
                           const std::shared_ptr<NfsServer>& server, StoredAttrs attrs,
                           const NfsFilePtr& parent);

// Process-wide choice of the directory-creation routine (FileSystemConfigKey::kMkdirExistsOverPermission):
// true reports an existing name refused with a permission failure as
// "File exists".
void SetMkdirLookup(bool on);

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_NFS_FILE_H_
