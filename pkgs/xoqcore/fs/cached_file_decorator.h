// A File whose kind and attributes are read once and served from memory
// until Reload: the archiver uses it for entries whose attributes must stay
// as they were when the entry was met, even with attribute caching off.
#ifndef XOQCORE_FS_CACHED_FILE_DECORATOR_H_
#define XOQCORE_FS_CACHED_FILE_DECORATOR_H_

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

// Every operation but Attributes and Type passes to Inner. There is no
// constructor: the user sets Inner and calls Reload before the decorator is
// used, and again whenever the entry may have changed. Reload is called by
// one task at a time, and not while other tasks use the decorator.
class CachedFileDecorator final : public File {
 public:
  FilePtr Inner;

  // Reads Inner's attributes and keeps them and the error; on success the
  // attributes' kind becomes the kept kind (an error keeps the earlier one).
  void Reload();

  Result<AttributesPtr> Attributes() override { return {attrs_, err_}; }
  XOQType Type() override { return type_; }

  Error ChangeAttr(const FileAttributesSetter& attrs) override { return Inner->ChangeAttr(attrs); }
  Result<bool> CheckAccess(XOQFlag flag) override { return Inner->CheckAccess(flag); }
  Result<FilePtr> Create(const std::string& name, const FileAttributesSetter& attrs) override {
    return Inner->Create(name, attrs);
  }
  Result<FilePtr> Lookup(const std::string& name) override { return Inner->Lookup(name); }
  Result<FilePtr> MakeDir(const std::string& name, const FileAttributesSetter& attrs) override {
    return Inner->MakeDir(name, attrs);
  }
  Result<FilePtr> MakeHardLink(const std::string& name, const FilePtr& target) override {
    return Inner->MakeHardLink(name, target);
  }
  Result<FilePtr> MakeSymLink(const std::string& name, const std::string& target,
                              const FileAttributesSetter& attrs) override {
    return Inner->MakeSymLink(name, target, attrs);
  }
  const std::string& Name() const override { return Inner->Name(); }
  FileSystemPtr NfsServer() const override { return Inner->NfsServer(); }
  Result<FileIOSessionPtr> Open(XOQFlag flag) override { return Inner->Open(flag); }
  FilePtr Parent() const override { return Inner->Parent(); }
  std::string Path() const override { return Inner->Path(); }
  Result<ReadDirIterPtr> ReadDirectory() override { return Inner->ReadDirectory(); }
  Result<std::string> ReadLink() override { return Inner->ReadLink(); }
  Error Remove() override { return Inner->Remove(); }

 private:
  XOQType type_ = XOQType::kRegular;
  AttributesPtr attrs_;
  Error err_;
};

}  // namespace xoq

#endif  // XOQCORE_FS_CACHED_FILE_DECORATOR_H_
