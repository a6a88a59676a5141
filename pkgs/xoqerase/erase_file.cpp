/*
 * Builds the wrapped entry records and hands a failure mark from an entry to the record of its
 * directory. Wrap installs NewFile as each record's wrapping function, so the entries a record
 * hands out are wrapped the same way, with that record as parent.
 */
#include "pkgs/xoqerase/erase_file.h"

namespace xoq::xoqerase {

const Error kErrParentNotEraseFile = NewError("provided parent is not of xoqerase.File class");

void fileImpl::SetAsInaccessible() {
  // Prnt is always a record or null: NewFile refuses any other parent.
  if (auto* parent = static_cast<fileImpl*>(Prnt.get())) {
    parent->hasInaccessibleChildren_.store(true, std::memory_order_release);
  }
}

namespace {

std::shared_ptr<fileImpl> Wrap(const FilePtr& entry, FilePtr parent) {
  auto record = std::make_shared<fileImpl>();
  record->Wrapper = NewFile;
  record->Inner = entry;
  record->Prnt = std::move(parent);
  return record;
}

}  // namespace

Result<FilePtr> NewFile(const FilePtr& entry, const FilePtr& parent) {
  // A null parent passes; the cast to fileImpl in SetAsInaccessible relies on this test.
  if (parent && dynamic_cast<fileImpl*>(parent.get()) == nullptr) return kErrParentNotEraseFile;
  return FilePtr(Wrap(entry, parent));
}

FilePtr NewParentlessFile(const FilePtr& entry) {
  if (!entry) return nullptr;
  return Wrap(entry, nullptr);
}

File* AsFile(const FilePtr& entry) { return dynamic_cast<fileImpl*>(entry.get()); }

}  // namespace xoq::xoqerase
