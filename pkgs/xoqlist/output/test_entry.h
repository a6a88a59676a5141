// A scripted entry for the formatter tests: fixed attributes (or a fixed
// attribute failure), a link target, a parent, and name copying.
#ifndef XOQLIST_OUTPUT_TEST_ENTRY_H_
#define XOQLIST_OUTPUT_TEST_ENTRY_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::xoqlist::output::testing {

// Answers file calls from what the test has set, without touching a file system. Attributes and
// ReadLink look at their error field first and return the stored value only when it is unset.
// Calls that would create, look up, open, list, change or remove files return an "unsupported"
// error. Parent and Path tie entries into a tree, and AsNameCopyingFile gives out the entry itself
// for CopyName.
class TestEntry final : public File, public NameCopyingFile {
 public:
  TestEntry(std::string name, std::shared_ptr<AttributesBuilder> attrs, FilePtr parent = nullptr)
      : name_(std::move(name)), attrs_(std::move(attrs)), parent_(std::move(parent)) {}

  // These fields are read anew at each call, so a test can change the answers between calls; no
  // lock guards them.
  std::string link_target;
  Error link_err;
  Error attr_err;
  // Type() returns this field and does not consult attrs_, so a test that reads both must set them
  // to agree.
  XOQType type = XOQType::kRegular;
  std::string path;  // "" : parent's path, "/" and the name

  Result<AttributesPtr> Attributes() override {
    if (attr_err) return attr_err;
    return AttributesPtr(attrs_);
  }
  Error ChangeAttr(const FileAttributesSetter&) override { return NewError("unsupported"); }
  Result<bool> CheckAccess(XOQFlag) override { return true; }
  Result<FilePtr> Create(const std::string&, const FileAttributesSetter&) override { return NewError("unsupported"); }
  Result<FilePtr> Lookup(const std::string&) override { return NewError("unsupported"); }
  Result<FilePtr> MakeDir(const std::string&, const FileAttributesSetter&) override { return NewError("unsupported"); }
  Result<FilePtr> MakeHardLink(const std::string&, const FilePtr&) override { return NewError("unsupported"); }
  Result<FilePtr> MakeSymLink(const std::string&, const std::string&, const FileAttributesSetter&) override {
    return NewError("unsupported");
  }
  const std::string& Name() const override { return name_; }
  FileSystemPtr NfsServer() const override { return nullptr; }
  Result<FileIOSessionPtr> Open(XOQFlag) override { return NewError("unsupported"); }
  FilePtr Parent() const override { return parent_; }
  std::string Path() const override {
    if (!path.empty()) return path;
    // Recurses up to the first entry with a path of its own or without a parent: "a" below a
    // parentless "tmp" gives "/tmp/a".
    return (parent_ ? parent_->Path() : std::string()) + "/" + name_;
  }
  Result<ReadDirIterPtr> ReadDirectory() override { return NewError("unsupported"); }
  Result<std::string> ReadLink() override {
    if (link_err) return link_err;
    return link_target;
  }
  Error Remove() override { return NewError("unsupported"); }
  XOQType Type() override { return type; }

  const NameCopyingFile* AsNameCopyingFile() const override { return this; }
  std::size_t CopyName(char* buf, std::size_t len) const override {
    // A longer name is cut and no terminating zero is written: "report" with room for 4 gives
    // "repo" and returns 4. A result equal to len may therefore be a cut name.
    std::size_t n = std::min(len, name_.size());
    std::memcpy(buf, name_.data(), n);
    return n;
  }

 private:
  std::string name_;
  // Shared with the test that passed it in, so later changes to the builder reach this entry.
  std::shared_ptr<AttributesBuilder> attrs_;
  FilePtr parent_;
};

}  // namespace xoq::xoqlist::output::testing

#endif  // XOQLIST_OUTPUT_TEST_ENTRY_H_
