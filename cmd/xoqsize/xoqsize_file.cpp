#include "cmd/xoqsize/xoqsize_file.h"

#include "pkgs/xoqcore/common/exit.h"

namespace xoq::xoqsize {

Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent) {
  SizeFile* parent_record = nullptr;
  if (parent) {
    parent_record = dynamic_cast<SizeFile*>(parent.get());
    if (parent_record == nullptr) Panic("xoqsize: the parent of an entry is not a record of the walk");
  }
  Result<AttributesPtr> attrs = entry->Attributes();
  if (attrs.err) return attrs.err;
  auto rec = std::make_shared<SizeFile>(SizeFile::Token{});
  rec->Wrapper = NewFile;
  rec->Inner = entry;
  rec->Prnt = parent;
  rec->parent_ = parent_record;
  rec->depth_ = parent_record ? parent_record->depth_ + 1 : 0;
  rec->size_.store(attrs.value->Size(), std::memory_order_relaxed);
  rec->used_.store(attrs.value->Used(), std::memory_order_relaxed);
  return FilePtr(std::move(rec));
}

}  // namespace xoq::xoqsize
