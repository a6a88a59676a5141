// The POSIX serializer: every entry gets a PAX extended header ('x' block
// and its records) before its ustar block.
//
// The records carry the access and change times of every entry, a
// fractional or out-of-range modification time, and every value that does
// not fit its ustar field (whose field then holds 0 or ""), so Prepare
// never refuses a header.
#ifndef XOQARC_PAX_SERIALIZER_H_
#define XOQARC_PAX_SERIALIZER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkgs/xoqarc/header_serializer.h"

namespace xoq::xoqarc {

// Seconds since 1970 now; the extended header block carries it.
using PaxClock = std::function<int64_t()>;

class headerSerializerPax final : public headerSerializerBase, public headerChecker {  // NOLINT: the record's name
 public:
  headerSerializerPax(headerInternal h, std::string tar_id, PaxClock clock);

  uint64_t GetFileSize() const override { return header.typeflag == TypeReg ? fileSize : 0; }
  // Records, in this order: the fields that do not fit (mode, uid, gid,
  // size, linkpath, uname, gname, devmajor, devminor), "path" when the name
  // cannot be split (the name field then holds its first 100 bytes),
  // "mtime" when the time is fractional or outside the ustar field (before
  // 1970 or from 2242 on: the field then holds 0, the record the time),
  // "atime" and "ctime". Never fails.
  Error Prepare() override;
  // The extended header block, the records padded to 512, the ustar block.
  std::string Serialize() override;
  void SerializeTo(std::string& out) override;

  // The checker side: what does not fit becomes a record, the field 0 or "".
  Result<std::string> checkLink(std::size_t width, const std::string& text) override;
  Result<uint64_t> checkNum(std::size_t width, uint64_t value, std::string_view field) override;
  Result<std::string> checkString(std::size_t width, const std::string& text, std::string_view field) override;

  // The extended header's name for member name n: "./PaxHeaders.ID/" and n
  // (its first 81 bytes when it has 81 to 100), or, for a name longer than
  // 100 bytes, its first 100 bytes alone.
  static std::string ExtendedName(const std::string& tar_id, const std::string& n);

 private:
  void addExtendedHeaderLine(std::string_view keyword, std::string_view value);
  void addExtendedTimeLine(std::string_view keyword, Timespec t);

  headerCheckerUstar hcUstar;
  std::string extendedPayload;
  uint64_t headerSize = 0;
  std::string tarId;
  uint64_t fileSize;
  PaxClock clock_;
};

class headerSerializerFactoryPax final : public HeaderSerializerFactory {  // NOLINT: the record's name
 public:
  // A null clock reads the system clock.
  explicit headerSerializerFactoryPax(std::string tar_id, PaxClock clock = nullptr);
  std::unique_ptr<HeaderSerializer> CreateHeaderSerializer(headerInternal h) override;
  const std::string& TarId() const { return tarId; }

 private:
  std::string tarId;
  PaxClock clock_;
};

// The next id of the process-wide generator, whose seed is fixed so every
// run draws the same ids: a number from 0 to 99998 as five digits.
std::string DrawTarId();

}  // namespace xoq::xoqarc

#endif  // XOQARC_PAX_SERIALIZER_H_
