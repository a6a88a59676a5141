// One tar entry as the archiver's operations see it.
//
// A Header is what list and extract read, whether it was decoded from a
// block (UstarHeader), laid together from a block and its extended records,
// built from a file (headerInternal), or made up for a directory the archive
// lacks (MissingParentHeader).
#ifndef XOQARC_HEADER_H_
#define XOQARC_HEADER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqarc/type_flag.h"
#include "pkgs/xoqcore/fs/file_types.h"

namespace xoq::xoqarc {

class Header {
 public:
  virtual ~Header() = default;
  virtual uint64_t DevMajor() const = 0;
  virtual uint64_t DevMinor() const = 0;
  virtual uint64_t GID() const = 0;
  virtual std::string Gname() const = 0;
  virtual std::string Linkname() const = 0;
  virtual Timespec ModTime() const = 0;
  // The mode word of the file-system contract: permission bits, set-id and
  // sticky bits at their contract positions, and the kind bit of the type.
  virtual uint32_t Mode() const = 0;
  virtual std::string Name() const = 0;
  // Makes the link name "." (extract marks an entry it has dealt with).
  virtual void SetLinknameForPlaceholder() = 0;
  virtual uint64_t Size() const = 0;
  virtual TypeFlag Type() const = 0;
  virtual uint64_t UID() const = 0;
  virtual std::string Uname() const = 0;
};

using HeaderPtr = std::shared_ptr<Header>;

}  // namespace xoq::xoqarc

#endif  // XOQARC_HEADER_H_
