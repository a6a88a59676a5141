/*
 * Validates a header and renders it as a single block. Prepare must succeed before Serialize or
 * SerializeTo, because it fills in the name and prefix they write.
 */
#include "pkgs/xoqarc/ustar_serializer.h"

#include "pkgs/xoqarc/split_name.h"
#include "pkgs/xoqarc/ustar_block.h"

namespace xoq::xoqarc {

Error headerSerializerUstar::Prepare() {
  if (Error err = checkFields(checker_)) return err;
  Result<SplitNameResult> split = splitName(header.name);
  if (split.err) return Errorf("{}: {}", header.name, Wrap(split.err));
  prefix = std::move(split.value.prefix);
  name = std::move(split.value.name);
  int64_t sec = header.modTime.sec;
  // The sign is tested before the cast, which would turn -1 into 2^64-1 and lose the real value.
  if (sec < 0 || !FitsField(ustar::kModTime.width, static_cast<uint64_t>(sec))) {
    return Errorf("{}: {}", header.name, Wrap(RangeFailure("mtime", std::to_string(sec), ustar::kModTime.width)));
  }
  // Ten bytes of data give 512 + 512 = 1024.
  entrySize = kBlockSize + PaddedSize(GetFileSize());
  return nullptr;
}

std::string headerSerializerUstar::Serialize() {
  std::string out;
  SerializeTo(out);
  return out;
}

void headerSerializerUstar::SerializeTo(std::string& out) {
  out.assign(kBlockSize, '\0');
  serializeUstarHeader(header, name, prefix, out.data());
}

}  // namespace xoq::xoqarc
