// Turning a header into the blocks of its archive entry.
//
// The create operation makes one serializer per entry and calls Prepare once
// (it checks the header and fixes what the format needs); the batched writer
// then asks the entry's size and renders the header blocks. A serializer is
// used by one task at a time.
#ifndef XOQARC_HEADER_SERIALIZER_H_
#define XOQARC_HEADER_SERIALIZER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkgs/xoqarc/header_checker.h"
#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqarc/type_flag.h"

namespace xoq::xoqarc {

class HeaderSerializer {
 public:
  virtual ~HeaderSerializer() = default;
  // The header's change time (the writer compares it after reading the data).
  virtual Timespec GetCtime() const = 0;
  // Bytes the whole entry takes in the archive: header blocks, data and its
  // padding to 512. Valid after Prepare.
  virtual uint64_t GetEntrySize() const = 0;
  // Bytes of data that follow the header blocks: the size of a regular file,
  // 0 for every other type.
  virtual uint64_t GetFileSize() const = 0;
  virtual TypeFlag GetType() const = 0;
  // Checks the header and fixes it for the format; an error means the entry
  // cannot be written.
  virtual Error Prepare() = 0;
  // The header blocks (GetEntrySize less the padded data). REQUIRES: Prepare
  // succeeded.
  virtual std::string Serialize() = 0;
  // The same blocks into out, whose room is reused: the writer renders
  // every entry's header through one buffer instead of a new text each.
  virtual void SerializeTo(std::string& out) { out = Serialize(); }
};

// What both formats share: the header (which Prepare may change), the two
// parts of the split name, and the entry size.
class headerSerializerBase : public HeaderSerializer {  // NOLINT: the record's name
 public:
  Timespec GetCtime() const override { return header.cTime; }
  uint64_t GetEntrySize() const override { return entrySize; }
  TypeFlag GetType() const override { return header.typeflag; }

 protected:
  explicit headerSerializerBase(headerInternal h) : header(std::move(h)) {}

  // Passes mode, uid, gid, size, link name, uname, gname, devmajor and
  // devminor, in this order, through the checker, storing what it gives
  // back. The first failure ends the checks: "NAME: FAILURE". Only a regular
  // file carries data, so every other type is written with size 0 (a hard
  // link with a size would be read as one with data).
  Error checkFields(headerChecker& checker);

  // The data size rounded up to whole blocks.
  static uint64_t PaddedSize(uint64_t size) { return (size + 511) & ~uint64_t{511}; }

  headerInternal header;
  std::string prefix;
  std::string name;
  uint64_t entrySize = 0;
};

class HeaderSerializerFactory {
 public:
  virtual ~HeaderSerializerFactory() = default;
  virtual std::unique_ptr<HeaderSerializer> CreateHeaderSerializer(headerInternal h) = 0;
};

// The factory of a format: ustar (writing "Using USTAR format" to the debug
// log) or POSIX ("Using POSIX format"). Any other value is a programming
// error.
std::shared_ptr<HeaderSerializerFactory> HeaderSerializerFactoryFromFormat(TarFormat format);

}  // namespace xoq::xoqarc

#endif  // XOQARC_HEADER_SERIALIZER_H_
