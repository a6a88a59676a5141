#include "pkgs/xoqarc/pax_serializer.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <random>

#include "pkgs/xoqarc/pax_record.h"
#include "pkgs/xoqarc/split_name.h"
#include "pkgs/xoqarc/ustar_block.h"

namespace xoq::xoqarc {

headerSerializerPax::headerSerializerPax(headerInternal h, std::string tar_id, PaxClock clock)
    : headerSerializerBase(std::move(h)), tarId(std::move(tar_id)), clock_(std::move(clock)) {
  fileSize = header.size;
}

Result<std::string> headerSerializerPax::checkLink(std::size_t width, const std::string& text) {
  if (text.size() <= width) return text;
  addExtendedHeaderLine("linkpath", text);
  return std::string();
}

Result<uint64_t> headerSerializerPax::checkNum(std::size_t width, uint64_t value, std::string_view field) {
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
  timeText_.clear();
  AppendPaxTime(timeText_, t);
  addExtendedHeaderLine(keyword, timeText_);
}

Error headerSerializerPax::Prepare() {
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
    addExtendedTimeLine("mtime", mtime);
  }
  addExtendedTimeLine("atime", header.aTime);
  addExtendedTimeLine("ctime", header.cTime);
  uint64_t extended = extendedPayload.empty() ? 0 : PaddedSize(extendedPayload.size()) + kBlockSize;
  headerSize = extended + kBlockSize;
  entrySize = headerSize + PaddedSize(GetFileSize());
  return nullptr;
}

std::string headerSerializerPax::ExtendedName(const std::string& tar_id, const std::string& n) {
  if (n.size() > 100) return n.substr(0, 100);
  static constexpr std::string_view kDir = "./PaxHeaders.";
  const std::size_t keep = n.size() < 81 ? n.size() : 81;
  std::string out;
  out.reserve(kDir.size() + tar_id.size() + 1 + keep);
  out.append(kDir).append(tar_id).append(1, '/').append(n, 0, keep);
  return out;
}

std::string headerSerializerPax::Serialize() {
  std::string out;
  SerializeTo(out);
  return out;
}

void headerSerializerPax::SerializeTo(std::string& out) {
  out.assign(headerSize, '\0');
  std::size_t at = 0;
  if (!extendedPayload.empty()) {
    headerInternal x;
    x.name = ExtendedName(tarId, header.name);
    x.mode = 0644;
    x.size = extendedPayload.size();
    x.modTime = Timespec{clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)), 0};
    x.typeflag = TypeExtendedLocal;
    serializeUstarHeader(x, x.name, "", out.data());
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
  return fmt::format("{:05d}", generator() % 99999);
}

}  // namespace xoq::xoqarc
