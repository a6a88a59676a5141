// The entry type byte of a tar header, and the archive formats we write.
#ifndef XOQARC_TYPE_FLAG_H_
#define XOQARC_TYPE_FLAG_H_

#include <cstdint>
#include <string>

namespace xoq::xoqarc {

// The typeflag byte at offset 156 of a header block. Any byte value can be
// held; the named ones are those the archiver knows.
enum TypeFlag : uint8_t {
  // Regular file: the only type whose data the writer stores and the reader
  // delivers.
  TypeReg = '0',
  // Hard link to an earlier member (the link name).
  TypeLink = '1',
  // Symbolic link (the link name is the target).
  TypeSymLink = '2',
  TypeChar = '3',
  TypeBlock = '4',
  TypeDir = '5',
  TypeFifo = '6',
  // GNU long link name and long member name for the next entry (read only).
  TypeGnuExtendedLongLink = 'K',
  TypeGnuExtendedLongName = 'L',
  // PAX records for all later entries (read only) and for the next entry.
  TypeExtendedGlobal = 'g',
  TypeExtendedLocal = 'x',
};

// The constant's name ("TypeReg", ...); "<<unknown TypeFlag>>" for any other
// value.
std::string String(TypeFlag t);

// The archive format of the create operation.
enum class TarFormat : int {
  kUstar = 1,
  // ustar blocks with PAX extended headers; the default.
  kPOSIX = 2,
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_TYPE_FLAG_H_
