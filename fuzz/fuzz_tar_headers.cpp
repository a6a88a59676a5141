// The tar header parsers over arbitrary bytes: a header block (its checksum
// made to match when the first byte is odd, so decoding goes past it), an
// extended payload of each type, and the records laid over the block. No
// parse may crash or read outside its input, and what the block's fields
// give must agree with the number parsers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pkgs/xoqarc/extended_payload.h"
#include "pkgs/xoqarc/header_builder.h"
#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "pkgs/xoqarc/ustar_header.h"
#include "pkgs/xoqcore/common/debug_log.h"

using namespace xoq;
using namespace xoq::xoqarc;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  debuglog::Discard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  uint8_t control = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string block(in.substr(0, kBlockSize));
  block.resize(kBlockSize, '\0');
  std::string_view payload = in.size() > kBlockSize ? in.substr(kBlockSize) : std::string_view();
  if (control & 1) {
    uint64_t sum = BlockChecksum(block);
    std::snprintf(block.data() + 148, 8, "%06o", static_cast<unsigned>(sum & 0777777));
    block[155] = ' ';
  }
  Result<std::shared_ptr<UstarHeader>> h = NewUstarHeader(block);
  static const TypeFlag kTypes[] = {TypeExtendedLocal, TypeExtendedGlobal, TypeGnuExtendedLongName,
                                    TypeGnuExtendedLongLink};
  Result<paxRecordMap> records = parseExtendedPayload(kTypes[(control >> 1) & 3], payload);
  if (records.err) return 0;
  for (const auto& [key, value] : records.value) {
    if (key.empty()) __builtin_trap();
  }
  if (!h.value) return 0;
  const UstarHeader& u = *h.value;
  // Only fields that parse are read through the header, which reports the
  // others on standard error; the parsers meet every field anyway.
  auto field = [&](BlockField f) { return FieldOf(block, f); };
  Result<uint64_t> uid = parseUint(field(ustar::kUid), kMaxTarId);
  Result<uint64_t> size_field = parseUint(field(ustar::kSize), kMaxTarSize);
  Result<int64_t> mtime = parseInt(field(ustar::kModTime));
  if (!uid.err && u.UID() != uid.value) __builtin_trap();
  if (!size_field.err && u.Size() != size_field.value) __builtin_trap();
  if (!mtime.err && u.ModTime().sec != mtime.value) __builtin_trap();
  u.Mode();
  u.DevMajor();
  u.DevMinor();
  u.Magic();
  if (u.Name().size() > 256 || u.Linkname().size() > 100 || u.Uname().size() > 32) __builtin_trap();
  // Lay the records over the block; whatever the block's own fields would
  // need to report is replaced first.
  headerBuilder b{records.value, {}};
  for (const char* k : {"uid", "gid", "size", "mtime"}) {
    if (!b.perEntry.count(k)) addPaxRecordValue(b.perEntry, k, "1");
  }
  auto full = b.getHeader(u);
  if (records.value.count("path") && full->name != records.value.at("path").strVal()) __builtin_trap();
  return 0;
}
