#include "pkgs/xoqarc/file_read_checks.h"

#include <algorithm>
#include <typeinfo>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/cached_file_decorator.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

Result<std::size_t> ReadFully(FileIOSession& s, char* dst, std::size_t len, int64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    Result<std::size_t> r = s.ReadAt(dst + got, len - got, offset + static_cast<int64_t>(got));
    got += std::min(r.value, len - got);
    if (r.err) {
      if (Is(r.err, kErrEOF)) break;
      return {got, r.err};
    }
    if (r.value == 0) break;
  }
  return got;
}

Error ShrankError(const std::string& path, uint64_t missing) {
  return Errorf("{}: File shrank by {} bytes; padding with zeros", path, missing);
}

std::pair<Error, bool> ChangedSince(File& file, Timespec ctime, FileIOSession* session) {
  if (session != nullptr) {
    if (AttributesPtr now = session->OpenFileAttributes()) return {nullptr, now->ChangeTime() != ctime};
  }
  // The decorator is final, so its type alone tells it: a dynamic_cast
  // through the OS backend's file classes cost more than the rest of the
  // check.
  if (typeid(file) == typeid(CachedFileDecorator)) static_cast<CachedFileDecorator&>(file).Reload();
  Result<AttributesPtr> attrs = file.Attributes();
  if (attrs.err) return {attrs.err, false};
  return {nullptr, attrs.value->ChangeTime() != ctime};
}

}  // namespace xoq::xoqarc
