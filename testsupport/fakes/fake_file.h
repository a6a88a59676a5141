// An entry for tests that do not need a whole file system (test code only).
//
// Every operation of a FakeFile says it is unsupported (kErrFakeUnsupported)
// unless the test gives it an answer: the few answers nearly every test
// needs (attributes, link target, kind, path) are fields to set; anything
// else a test needs it overrides in a class of its own:
//
//   class CountingDir : public testsupport::FakeFile {
//    public:
//     using FakeFile::FakeFile;
//     Result<FilePtr> Lookup(const std::string& name) override { ++lookups; ... }
//     int lookups = 0;
//   };
//
// Its identity (name, parent, path, kind) needs no file system: Path is the
// parent's path, "/" and the name unless the test sets path. It copies its
// name as the entries of both backends do. Set the fields before the entry
// is shared with other threads; the entry only reads them.
#ifndef TESTSUPPORT_FAKES_FAKE_FILE_H_
#define TESTSUPPORT_FAKES_FAKE_FILE_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::testsupport {

// What every operation of a fake that the test did not answer returns.
inline const Error kErrFakeUnsupported = NewError("not supported by the fake");

class FakeFile : public File, public NameCopyingFile {
 public:
  explicit FakeFile(std::string name = "fake", FilePtr parent = nullptr)
      : name_(std::move(name)), parent_(std::move(parent)) {}
  // An entry whose Attributes answers attrs.
  FakeFile(std::string name, AttributesPtr attrs, FilePtr parent = nullptr)
      : attributes(std::move(attrs)), name_(std::move(name)), parent_(std::move(parent)) {}

  // What Attributes answers: a record, or a failure.
  Result<AttributesPtr> attributes{kErrFakeUnsupported};
  // What ReadLink answers.
  Result<std::string> link_target{kErrFakeUnsupported};
  // What Type answers.
  XOQType type = XOQType::kRegular;
  // What Path answers when set (any text, "" included).
  std::optional<std::string> path;

  Result<AttributesPtr> Attributes() override { return attributes; }
  Error ChangeAttr(const FileAttributesSetter&) override { return kErrFakeUnsupported; }
  Result<bool> CheckAccess(XOQFlag) override { return kErrFakeUnsupported; }
  Result<FilePtr> Create(const std::string&, const FileAttributesSetter&) override { return kErrFakeUnsupported; }
  Result<FilePtr> Lookup(const std::string&) override { return kErrFakeUnsupported; }
  Result<FilePtr> MakeDir(const std::string&, const FileAttributesSetter&) override { return kErrFakeUnsupported; }
  Result<FilePtr> MakeHardLink(const std::string&, const FilePtr&) override { return kErrFakeUnsupported; }
  Result<FilePtr> MakeSymLink(const std::string&, const std::string&, const FileAttributesSetter&) override {
    return kErrFakeUnsupported;
  }
  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override { return nullptr; }
  Result<FileIOSessionPtr> Open(XOQFlag) override { return kErrFakeUnsupported; }
  FilePtr Parent() const override { return parent_; }
  std::string Path() const override {
    if (path) return *path;
    return (parent_ ? parent_->Path() : std::string()) + "/" + name_;
  }
  Result<ReadDirIterPtr> ReadDirectory() override { return kErrFakeUnsupported; }
  Result<std::string> ReadLink() override { return link_target; }
  Error Remove() override { return kErrFakeUnsupported; }
  XOQType Type() override { return type; }

  const NameCopyingFile* AsNameCopyingFile() const override { return this; }
  std::size_t CopyName(char* buf, std::size_t len) const override {
    std::size_t n = std::min(len, name_.size());
    std::memcpy(buf, name_.data(), n);
    return n;
  }

 private:
  std::string name_;
  FilePtr parent_;
};

// A parentless entry named by its whole path (its name is the text after
// the last "/"), of that kind.
inline std::shared_ptr<FakeFile> FakeFileAt(const std::string& path, XOQType type = XOQType::kRegular) {
  auto f = std::make_shared<FakeFile>(path.substr(path.rfind('/') + 1));
  f->path = path;
  f->type = type;
  return f;
}

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_FAKES_FAKE_FILE_H_
