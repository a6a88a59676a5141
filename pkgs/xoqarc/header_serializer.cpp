/*
 * Holds what the two archive formats share: checkFields runs the header's fields through a
 * format's checker before they are written, and HeaderSerializerFactoryFromFormat picks the
 * factory that makes the serializers.
 */
#include "pkgs/xoqarc/header_serializer.h"

#include "pkgs/xoqarc/pax_serializer.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "pkgs/xoqarc/ustar_serializer.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"

namespace xoq::xoqarc {

Error headerSerializerBase::checkFields(headerChecker& checker) {
  // Cleared before the width checks, so a size on a directory or link cannot fail them.
  if (header.typeflag != TypeReg) header.size = 0;
  auto num = [&](uint64_t& v, std::size_t width, std::string_view field) {
    Result<uint64_t> r = checker.checkNum(width, v, field);
    v = r.value;
    return r.err;
  };
  auto text = [&](std::string& v, std::size_t width, std::string_view field) {
    Result<std::string> r = checker.checkString(width, v, field);
    v = std::move(r.value);
    return r.err;
  };
  // The stored value may differ from the one passed in, as the checker can replace it. Once err is
  // set, the remaining fields stay unchecked.
  Error err = num(header.mode, ustar::kMode.width, "mode");
  if (!err) err = num(header.uid, ustar::kUid.width, "uid");
  if (!err) err = num(header.gid, ustar::kGid.width, "gid");
  if (!err) err = num(header.size, ustar::kSize.width, "size");
  if (!err) {
    Result<std::string> r = checker.checkLink(ustar::kLinkname.width, header.linkname);
    header.linkname = std::move(r.value);
    err = r.err;
  }
  if (!err) err = text(header.uname, ustar::kUname.width, "uname");
  if (!err) err = text(header.gname, ustar::kGname.width, "gname");
  if (!err) err = num(header.devmajor, ustar::kDevMajor.width, "devmajor");
  if (!err) err = num(header.devminor, ustar::kDevMinor.width, "devminor");
  if (err) return Errorf("{}: {}", header.name, Wrap(err));
  return nullptr;
}

std::shared_ptr<HeaderSerializerFactory> HeaderSerializerFactoryFromFormat(TarFormat format) {
  switch (format) {
    case TarFormat::kUstar:
      debuglog::Log("Using USTAR format");
      return std::make_shared<headerSerializerFactoryUstar>();
    case TarFormat::kPOSIX:
      debuglog::Log("Using POSIX format");
      // The id is drawn once per factory, so the serializers of one archive come from the same
      // draw.
      return std::make_shared<headerSerializerFactoryPax>(DrawTarId());
  }
  // Both enumerators return above, so only a value cast from outside the enum gets here.
  Panic(fmt::format("unsupported enum TarFormat enum value - {}", static_cast<int>(format)));
}

}  // namespace xoq::xoqarc
