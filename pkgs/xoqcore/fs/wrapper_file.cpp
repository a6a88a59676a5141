/*
 * Forwards child-producing calls to Inner and passes what comes back through Wrapper, with this
 * object as the parent. Single children go through WrapChild; a directory read returns an iterator
 * that wraps each batch as it is pulled. An inner error is returned before Wrapper is called.
 */
#include "pkgs/xoqcore/fs/wrapper_file.h"

namespace xoq {

Result<FilePtr> WrapperFile::WrapChild(Result<FilePtr> child) {
  if (!child.ok()) return child.err;
  // shared_from_this needs this object to be owned by a shared_ptr already.
  return Wrapper(child.value, shared_from_this());
}

Result<FilePtr> WrapperFile::Create(const std::string& name, const FileAttributesSetter& attrs) {
  return WrapChild(Inner->Create(name, attrs));
}

Result<FilePtr> WrapperFile::Lookup(const std::string& name) { return WrapChild(Inner->Lookup(name)); }

Result<FilePtr> WrapperFile::MakeDir(const std::string& name, const FileAttributesSetter& attrs) {
  return WrapChild(Inner->MakeDir(name, attrs));
}

Result<FilePtr> WrapperFile::MakeHardLink(const std::string& name, const FilePtr& target) {
  return WrapChild(Inner->MakeHardLink(name, target));
}

Result<FilePtr> WrapperFile::MakeSymLink(const std::string& name, const std::string& target,
                                         const FileAttributesSetter& attrs) {
  return WrapChild(Inner->MakeSymLink(name, target, attrs));
}

Result<ReadDirIterPtr> WrapperFile::ReadDirectory() {
  Result<ReadDirIterPtr> inner = Inner->ReadDirectory();
  if (!inner.ok()) return inner.err;
  auto it = std::make_shared<WrapperReadDirIter>();
  it->Wrapper = Wrapper;
  it->Inner = std::move(inner.value);
  // The iterator holds its own reference, so the parent stays alive even if the caller drops the
  // directory during the read.
  it->WFile = shared_from_this();
  return ReadDirIterPtr(std::move(it));
}

DirBatch WrapperReadDirIter::Next(int n) {
  DirBatch in = Inner->Next(n);
  DirBatch out;
  // A batch error discards the files and entry errors that came with it.
  if (in.err) {
    out.err = std::move(in.err);
    return out;
  }
  out.entry_errors = std::move(in.entry_errors);
  out.files.reserve(in.files.size());
  for (const FilePtr& f : in.files) {
    Result<FilePtr> w = Wrapper(f, WFile);
    if (w.err) {
      out.entry_errors.push_back(std::move(w.err));
    } else {
      out.files.push_back(std::move(w.value));
    }
  }
  return out;
}

}  // namespace xoq
