/*
 * Renders an entry's header as a PAX extended header followed by its ustar block. Prepare runs the
 * field checks, whose overrides turn a value too wide for its field into a record in
 * extendedPayload and hand back 0 or an empty text; it then adds the path and time records and
 * works out the sizes. SerializeTo builds on those results, so Prepare has to come first, and only
 * once, since records are only ever appended. The factory hands its id and clock to the
 * serializers it makes.
 */
#include "pkgs/xoqarc/pax_serializer.h"

#include <fmt/format.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "pkgs/xoqarc/pax_record.h"
#include "pkgs/xoqarc/split_name.h"
#include "pkgs/xoqarc/ustar_block.h"

namespace xoq::xoqarc {

headerSerializerPax::headerSerializerPax(headerInternal h, std::string tar_id, PaxClock clock)
    : headerSerializerBase(std::move(h)), tarId(std::move(tar_id)), clock_(std::move(clock)) {
  // Kept apart from header.size, which becomes 0 when the size moves to a record; GetFileSize must
  // still give the real length of the data.
  fileSize = header.size;
}

Result<std::string> headerSerializerPax::checkLink(std::size_t width, const std::string& text) {
  if (text.size() <= width) return text;
  addExtendedHeaderLine("linkpath", text);
  return std::string();
}

Result<uint64_t> headerSerializerPax::checkNum(std::size_t width, uint64_t value, std::string_view field) {
  // A uid of 4194304, for one, is 20000000 in octal, a digit too many for its field, so it becomes
  // a record and the field gets 0.
  if (FitsField(width, value)) return value;
  addExtendedHeaderLine(field, std::to_string(value));
  return uint64_t{0};
}

Result<std::string> headerSerializerPax::checkString(std::size_t width, const std::string& text,
                                                     std::string_view field) {
  if (text.size() <= width) return text;
  addExtendedHeaderLine(field, text);
  return std::string();
}

void headerSerializerPax::addExtendedHeaderLine(std::string_view keyword, std::string_view value) {
  AppendPaxRecord(extendedPayload, keyword, value);
}

void headerSerializerPax::addExtendedTimeLine(std::string_view keyword, Timespec t) {
  // Three per entry: the text is made in a buffer of the thread's own.
  thread_local std::string text;
  // Drops the last text but normally keeps its capacity. Reuse is possible because the text is
  // copied into the payload before this method returns.
  text.clear();
  AppendPaxTime(text, t);
  addExtendedHeaderLine(keyword, text);
}

Error headerSerializerPax::Prepare() {
  // Room for the three time records most entries get, taken once.
  extendedPayload.reserve(128);
  // Comes first because records stand in the order they are appended: the fields that do not fit
  // go before path and the times.
  checkFields(*this);
  Result<SplitNameResult> split = splitName(header.name);
  if (split.err) {
    addExtendedHeaderLine("path", header.name);
    name = header.name.substr(0, ustar::kName.width);
    prefix.clear();
  } else {
    prefix = std::move(split.value.prefix);
    name = std::move(split.value.name);
  }
  Timespec mtime = header.modTime;
  if (mtime.sec < 0 || !FitsField(ustar::kModTime.width, static_cast<uint64_t>(mtime.sec))) {
    // The record keeps the real time; the field, which cannot hold it, 0.
    addExtendedTimeLine("mtime", mtime);
    header.modTime = Timespec{};
  } else if (mtime.nsec != 0) {
    // Here the whole seconds fit, so header.modTime stays and the field holds them without the
    // fraction.
    addExtendedTimeLine("mtime", mtime);
  }
  addExtendedTimeLine("atime", header.aTime);
  addExtendedTimeLine("ctime", header.cTime);
  // With 74 bytes of records this is 512 + 512 = 1024. The entry's own block makes headerSize
  // 1536, and a 3-byte file, padded to 512, makes entrySize 2048.
  uint64_t extended = extendedPayload.empty() ? 0 : PaddedSize(extendedPayload.size()) + kBlockSize;
  headerSize = extended + kBlockSize;
  entrySize = headerSize + PaddedSize(GetFileSize());
  return nullptr;
}

namespace {

// ExtendedName as the name field holds it: into buf, cut to the field's 100
// bytes; gives its length.
std::size_t ExtendedNameInto(char* buf, std::string_view tar_id, std::string_view n) {
  if (n.size() > 100) {
    std::memcpy(buf, n.data(), 100);
    return 100;
  }
  static constexpr std::string_view kDir = "./PaxHeaders.";
  // "./PaxHeaders." is 13 bytes, a five-digit id and the slash 6 more, which leaves 81 of the
  // field's 100 for the name.
  const std::size_t keep = n.size() < 81 ? n.size() : 81;
  char* p = buf;
  const auto put = [&](std::string_view part) {
    // Each part is cut to what is left of buf, so a longer id shortens the name instead of writing
    // past the end. No NUL is added; the returned length marks the end.
    const std::size_t room = static_cast<std::size_t>(buf + 100 - p);
    const std::size_t len = part.size() < room ? part.size() : room;
    std::memcpy(p, part.data(), len);
    p += len;
  };
  put(kDir);
  put(tar_id);
  put("/");
  put(n.substr(0, keep));
  return static_cast<std::size_t>(p - buf);
}

}  // namespace

std::string headerSerializerPax::ExtendedName(const std::string& tar_id, const std::string& n) {
  if (n.size() > 100) return n.substr(0, 100);
  const std::size_t keep = n.size() < 81 ? n.size() : 81;
  std::string out = "./PaxHeaders.";
  out.append(tar_id).append(1, '/').append(n, 0, keep);
  return out;
}

std::string headerSerializerPax::Serialize() {
  std::string out;
  SerializeTo(out);
  return out;
}

void headerSerializerPax::SerializeTo(std::string& out) {
  // Replaces whatever out held. The zeros written here also serve as the padding after the
  // records, which nothing fills in later.
  out.assign(headerSize, '\0');
  std::size_t at = 0;
  if (!extendedPayload.empty()) {
    headerInternal x;
    // The block takes the name from here; the header itself needs none.
    char xname[100];
    const std::string_view xname_view(xname, ExtendedNameInto(xname, tarId, header.name));
    x.mode = 0644;
    x.size = extendedPayload.size();
    // Read anew at each call, so rendering the same header twice can give different bytes unless
    // the clock is fixed.
    x.modTime = Timespec{clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)), 0};
    x.typeflag = TypeExtendedLocal;
    serializeUstarHeader(x, xname_view, "", out.data());
    // Swaps a range for one of equal length, so out keeps its size and the offset of the ustar
    // block stays right.
    out.replace(kBlockSize, extendedPayload.size(), extendedPayload);
    at = kBlockSize + PaddedSize(extendedPayload.size());
  }
  serializeUstarHeader(header, name, prefix, out.data() + at);
}

headerSerializerFactoryPax::headerSerializerFactoryPax(std::string tar_id, PaxClock clock)
    : tarId(std::move(tar_id)), clock_(std::move(clock)) {}

std::unique_ptr<HeaderSerializer> headerSerializerFactoryPax::CreateHeaderSerializer(headerInternal h) {
  return std::make_unique<headerSerializerPax>(std::move(h), tarId, clock_);
}

std::string DrawTarId() {
  static std::mutex mu;
  static std::mt19937 generator(20241);
  std::lock_guard<std::mutex> lock(mu);
  // The remainder is at most 99998, and smaller numbers get leading zeros: 42 becomes "00042".
  return fmt::format("{:05d}", generator() % 99999);
}

}  // namespace xoq::xoqarc
