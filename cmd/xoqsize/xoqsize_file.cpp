/*
 * Wraps the entries of a walk in records that sum sizes, and decides entry by entry when
 * attributes are read. NewRoot gives the top record the shared read counter, and ReadDirectory
 * wraps each child through Make, which hands the counter down so that subdirectories are read the
 * same way. A child wrapped without attributes gets them from a later ReadAttributes call.
 */
#include "cmd/xoqsize/xoqsize_file.h"

#include "pkgs/xoqcore/common/exit.h"

namespace xoq::xoqsize {

namespace {

// A directory read of a walk, counted in its DirReads while the walker
// holds it.
class CountedDirIter final : public WrapperReadDirIter {
 public:
  explicit CountedDirIter(DirReads* reads) : reads_(reads) { reads_->Started(); }
  ~CountedDirIter() override { reads_->Finished(); }

 private:
  DirReads* reads_;
};

}  // namespace

std::shared_ptr<SizeFile> SizeFile::Make(const FilePtr& entry, const FilePtr& parent) {
  SizeFile* parent_record = nullptr;
  if (parent) {
    parent_record = dynamic_cast<SizeFile*>(parent.get());
    if (parent_record == nullptr) Panic("xoqsize: the parent of an entry is not a record of the walk");
  }
  auto rec = std::make_shared<SizeFile>(Token{});
  rec->Wrapper = NewFile;
  rec->Inner = entry;
  rec->Prnt = parent;
  rec->parent_ = parent_record;
  // A root keeps depth 0 and no counter until NewRoot sets one; its entries get depth 1.
  if (parent_record != nullptr) {
    rec->reads_ = parent_record->reads_;
    rec->depth_ = parent_record->depth_ + 1;
  }
  return rec;
}

Error SizeFile::ReadAttributes() {
  if (has_attributes()) return nullptr;
  Result<AttributesPtr> attrs = Inner->Attributes();
  if (attrs.err) return attrs.err;
  // Added, not stored: the totals of a directory are only ever added to.
  Add(attrs.value->Size(), attrs.value->Used());
  // Set only after success, so a failed read can be tried again and a second call never adds the
  // size twice.
  has_attributes_.store(true, std::memory_order_relaxed);
  return nullptr;
}

Result<ReadDirIterPtr> SizeFile::ReadDirectory() {
  if (reads_ == nullptr) return WrapperFile::ReadDirectory();
  Result<ReadDirIterPtr> inner = Inner->ReadDirectory();
  if (inner.err) return inner.err;
  // Created only once the inner read has opened, so a failed open is never counted.
  auto it = std::make_shared<CountedDirIter>(reads_);
  DirReads* reads = reads_;
  it->Wrapper = [reads](const FilePtr& child, const FilePtr& parent) -> Result<FilePtr> {
    // Asked anew for each entry, so one directory can mix both kinds as other reads start and
    // finish.
    if (reads->Busy()) return NewFile(child, parent);
    return FilePtr(Make(child, parent));
  };
  it->Inner = std::move(inner.value);
  it->WFile = shared_from_this();
  return ReadDirIterPtr(std::move(it));
}

Result<std::shared_ptr<SizeFile>> SizeFile::NewRoot(const FilePtr& entry, DirReads* reads) {
  std::shared_ptr<SizeFile> rec = Make(entry, nullptr);
  rec->reads_ = reads;
  if (Error err = rec->ReadAttributes()) return err;
  return rec;
}

Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent) {
  std::shared_ptr<SizeFile> rec = SizeFile::Make(entry, parent);
  if (Error err = rec->ReadAttributes()) return err;
  return FilePtr(std::move(rec));
}

}  // namespace xoq::xoqsize
