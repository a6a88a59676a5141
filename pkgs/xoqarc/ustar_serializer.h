// The ustar-only serializer: one block per entry, and a header that does
// not fit the block's fields is refused.
#ifndef XOQARC_USTAR_SERIALIZER_H_
#define XOQARC_USTAR_SERIALIZER_H_

#include <memory>
#include <string>

#include "pkgs/xoqarc/header_serializer.h"

namespace xoq::xoqarc {

class headerSerializerUstar final : public headerSerializerBase {  // NOLINT: the record's name
 public:
  explicit headerSerializerUstar(headerInternal h) : headerSerializerBase(std::move(h)) {}

  uint64_t GetFileSize() const override { return header.typeflag == TypeReg ? header.size : 0; }
  // Field checks, then the name split, then the modification time (whole
  // seconds, 0 up to 8^11-1: a time before 1970 does not fit). Each failure
  // is "NAME: FAILURE".
  Error Prepare() override;
  // One 512-byte block.
  std::string Serialize() override;
  void SerializeTo(std::string& out) override;

 private:
  headerCheckerUstar checker_;
};

class headerSerializerFactoryUstar final : public HeaderSerializerFactory {  // NOLINT: the record's name
 public:
  std::unique_ptr<HeaderSerializer> CreateHeaderSerializer(headerInternal h) override {
    return std::make_unique<headerSerializerUstar>(std::move(h));
  }
};

}  // namespace xoq::xoqarc

#endif  // XOQARC_USTAR_SERIALIZER_H_
