// Test-only: a File with a fixed path, type and attributes (or attribute
// failure); every other operation fails. Included by tests only.
#ifndef TESTSUPPORT_FAKES_TEST_STUB_FILE_H_
#define TESTSUPPORT_FAKES_TEST_STUB_FILE_H_

#include <atomic>
#include <memory>
#include <string>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::testing {

// Answers for a path, type and attribute result fixed by the test, and fails nearly everything
// else with the one error from Unsupported. The name is cut from the path once, at construction,
// and Type counts its calls so that a test can check how often the type was asked for. Set the
// attributes or their error before sharing the stub between threads, because only the call counter
// is atomic.
class StubFile : public File {
 public:
  StubFile(std::string path, XOQType type) : path_(std::move(path)), type_(type) {
    // The name is what follows the last slash: "/a/b" gives "b", "b" stays "b", and "/a/" gives an
    // empty name.
    std::size_t pos = path_.rfind('/');
    name_ = pos == std::string::npos ? path_ : path_.substr(pos + 1);
  }

  void SetAttributes(AttributesPtr attrs) { attrs_ = std::move(attrs); }
  void SetAttributesError(Error err) { attr_err_ = std::move(err); }
  int TypeCalls() const { return type_calls_.load(); }

  Result<AttributesPtr> Attributes() override {
    // A set error wins over set attributes, so SetAttributes does not undo an earlier
    // SetAttributesError; setting an empty error does.
    if (attr_err_) return attr_err_;
    return attrs_;
  }
  Error ChangeAttr(const FileAttributesSetter&) override { return Unsupported(); }
  Result<bool> CheckAccess(XOQFlag) override { return Unsupported(); }
  Result<FilePtr> Create(const std::string&, const FileAttributesSetter&) override { return Unsupported(); }
  Result<FilePtr> Lookup(const std::string&) override { return Unsupported(); }
  Result<FilePtr> MakeDir(const std::string&, const FileAttributesSetter&) override { return Unsupported(); }
  Result<FilePtr> MakeHardLink(const std::string&, const FilePtr&) override { return Unsupported(); }
  Result<FilePtr> MakeSymLink(const std::string&, const std::string&, const FileAttributesSetter&) override {
    return Unsupported();
  }
  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override { return nullptr; }
  Result<FileIOSessionPtr> Open(XOQFlag) override { return Unsupported(); }
  FilePtr Parent() const override { return nullptr; }
  std::string Path() const override { return path_; }
  Result<ReadDirIterPtr> ReadDirectory() override { return Unsupported(); }
  Result<std::string> ReadLink() override { return Unsupported(); }
  Error Remove() override { return Unsupported(); }
  XOQType Type() override {
    ++type_calls_;
    return type_;
  }

 private:
  static Error Unsupported() { return NewError("not supported by the stub"); }

  std::string path_, name_;
  XOQType type_;
  AttributesPtr attrs_;
  Error attr_err_;
  std::atomic<int> type_calls_{0};
};

}  // namespace xoq::testing

#endif  // TESTSUPPORT_FAKES_TEST_STUB_FILE_H_
