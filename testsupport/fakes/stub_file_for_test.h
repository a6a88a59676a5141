// A File whose operations tests script one by one (test code only).
#ifndef TESTSUPPORT_FAKES_STUB_FILE_FOR_TEST_H_
#define TESTSUPPORT_FAKES_STUB_FILE_FOR_TEST_H_

#include <functional>
#include <string>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq {

// Sends attribute reads and changes, child operations and directory reads to std::function members
// that a test can replace one by one, while the other operations give fixed answers. Left as
// built, the stub has no attributes, accepts attribute changes, finds no child and refuses to be
// read as a directory. The iterator beside it replays a list of batches, so a test's
// on_read_directory can return one to script a listing.
class StubFile : public File {
 public:
  explicit StubFile(std::string name = "stub", FilePtr parent = nullptr)
      : name_(std::move(name)), parent_(std::move(parent)) {}

  std::function<Result<AttributesPtr>()> on_attributes = [] { return Result<AttributesPtr>(kErrNotFound); };
  std::function<Error(const FileAttributesSetter&)> on_change_attr = [](const FileAttributesSetter&) {
    return Error();
  };
  // Lookup, Create, MakeDir, MakeHardLink and MakeSymLink all end here with just the name, so a
  // script cannot tell which of them was called.
  std::function<Result<FilePtr>(const std::string&)> on_child = [](const std::string&) {
    return Result<FilePtr>(kErrNotFound);
  };
  std::function<Result<ReadDirIterPtr>()> on_read_directory = [] { return Result<ReadDirIterPtr>(kErrNotDirectory); };

  Result<AttributesPtr> Attributes() override { return on_attributes(); }
  Error ChangeAttr(const FileAttributesSetter& a) override { return on_change_attr(a); }
  Result<bool> CheckAccess(XOQFlag) override { return true; }
  Result<FilePtr> Create(const std::string& n, const FileAttributesSetter&) override { return on_child(n); }
  Result<FilePtr> Lookup(const std::string& n) override { return on_child(n); }
  Result<FilePtr> MakeDir(const std::string& n, const FileAttributesSetter&) override { return on_child(n); }
  Result<FilePtr> MakeHardLink(const std::string& n, const FilePtr&) override { return on_child(n); }
  Result<FilePtr> MakeSymLink(const std::string& n, const std::string&, const FileAttributesSetter&) override {
    return on_child(n);
  }
  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override { return nullptr; }
  Result<FileIOSessionPtr> Open(XOQFlag) override { return kErrNotRegular; }
  FilePtr Parent() const override { return parent_; }
  std::string Path() const override { return "/stub/" + name_; }
  Result<ReadDirIterPtr> ReadDirectory() override { return on_read_directory(); }
  Result<std::string> ReadLink() override { return std::string("target"); }
  Error Remove() override { return nullptr; }
  XOQType Type() override { return type; }

  // Setting this to a directory type is not enough to list the stub: on_read_directory must be
  // replaced too.
  XOQType type = XOQType::kRegular;

 private:
  std::string name_;
  FilePtr parent_;
};

// An iterator that hands out scripted batches.
class StubDirIter : public ReadDirIter {
 public:
  std::vector<DirBatch> batches;
  bool closed = false;
  void Close() override { closed = true; }
  bool HasNext() override { return !batches.empty(); }
  // Ignores the wanted count and hands over the front batch whole. Call it only while HasNext is
  // true, since an empty vector has no front.
  DirBatch Next(int) override {
    DirBatch b = std::move(batches.front());
    batches.erase(batches.begin());
    return b;
  }
};

}  // namespace xoq

#endif  // TESTSUPPORT_FAKES_STUB_FILE_FOR_TEST_H_
