// A File that passes every child its entry produces (by look-up, creation
// or directory read) through a program-supplied wrapping function, so that
// a program's own per-entry record is handed out wherever a File is.
#ifndef XOQCORE_FS_WRAPPER_FILE_H_
#define XOQCORE_FS_WRAPPER_FILE_H_

#include <functional>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

// Takes a child and its parent, gives the wrapped child.
using FileWrapperFn = std::function<Result<FilePtr>(const FilePtr& child, const FilePtr& parent)>;

// Programs embed this in their own records and set the three fields
// themselves. The parent passed to Wrapper is this WrapperFile; a program
// whose wrapper needs its own record as parent overrides the
// child-producing operations.
class WrapperFile : public File {
 public:
  FileWrapperFn Wrapper;
  FilePtr Inner;
  FilePtr Prnt;  // reported as Parent; null for a root

  Result<AttributesPtr> Attributes() override { return Inner->Attributes(); }
  Error ChangeAttr(const FileAttributesSetter& attrs) override { return Inner->ChangeAttr(attrs); }
  Result<bool> CheckAccess(XOQFlag flag) override { return Inner->CheckAccess(flag); }
  Result<FilePtr> Create(const std::string& name, const FileAttributesSetter& attrs) override;
  Result<FilePtr> Lookup(const std::string& name) override;
  Result<FilePtr> MakeDir(const std::string& name, const FileAttributesSetter& attrs) override;
  Result<FilePtr> MakeHardLink(const std::string& name, const FilePtr& target) override;
  Result<FilePtr> MakeSymLink(const std::string& name, const std::string& target,
                              const FileAttributesSetter& attrs) override;
  const std::string& Name() const override { return Inner->Name(); }
  FileSystemPtr NfsServer() const override { return Inner->NfsServer(); }
  Result<FileIOSessionPtr> Open(XOQFlag flag) override { return Inner->Open(flag); }
  FilePtr Parent() const override { return Prnt; }
  std::string Path() const override { return Inner->Path(); }
  Result<ReadDirIterPtr> ReadDirectory() override;
  Result<std::string> ReadLink() override { return Inner->ReadLink(); }
  Error Remove() override { return Inner->Remove(); }
  XOQType Type() override { return Inner->Type(); }

 protected:
  // Wraps a produced child with this entry as its parent.
  Result<FilePtr> WrapChild(Result<FilePtr> child);
};

// Wraps each entry of the inner iterator's batches. A wrapper failure never
// fails the read: it becomes a per-entry error, after the inner iterator's
// own, and the entry is left out of the batch.
class WrapperReadDirIter : public ReadDirIter {
 public:
  FileWrapperFn Wrapper;
  ReadDirIterPtr Inner;
  FilePtr WFile;  // the parent given to the wrapper

  void Close() override { Inner->Close(); }
  bool HasNext() override { return Inner->HasNext(); }
  DirBatch Next(int n) override;
  void PreferInodeOrder() override { Inner->PreferInodeOrder(); }
};

}  // namespace xoq

#endif  // XOQCORE_FS_WRAPPER_FILE_H_
