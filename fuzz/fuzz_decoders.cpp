// Every reply and argument decoder over arbitrary bytes: the first byte
// picks the decoder, the rest is the record, cut into views at positions
// taken from the second byte so that values straddle views.
#include <cstddef>
#include <cstdint>

#include "fuzz/wire_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& decoders = xoq::fuzz::WireDecoders();
  const auto& d = decoders[data[0] % decoders.size()];
  std::size_t cut = data[1] % 16;
  data += 2;
  size -= 2;
  // Each piece in a heap block of its own, so a read past a view is caught.
  std::vector<std::unique_ptr<uint8_t[]>> pieces;
  xoq::nfs::Record record;
  std::size_t step = cut == 0 ? size : cut;
  for (std::size_t pos = 0; pos < size; pos += step) {
    std::size_t n = std::min(step, size - pos);
    pieces.push_back(std::make_unique<uint8_t[]>(n));
    std::memcpy(pieces.back().get(), data + pos, n);
    record.Append(xoq::nfs::RecordView{pieces.back().get(), n, nullptr});
  }
  xoq::nfs::XdrDecoder dec(record);
  d.run(dec);
  if (dec.Remaining() > size) __builtin_trap();
  return 0;
}
