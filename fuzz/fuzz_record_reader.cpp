// The record-marking reader over an arbitrary byte stream delivered in
// arbitrary pieces into small receive buffers: every record it hands out
// must be backed by the stream, and it must never over-read a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/nfs/wire/rpc_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t piece = 1 + data[0] % 64;
  std::size_t buffer = 1024 + (data[1] % 8) * 512;
  data += 2;
  size -= 2;
  std::size_t pos = 0;
  xoq::nfs::RecordReader reader(
      [&](uint8_t* dst, std::size_t room) -> xoq::Result<std::size_t> {
        if (pos == size) return xoq::kErrEOF;
        std::size_t n = std::min({piece, room, size - pos});
        std::memcpy(dst, data + pos, n);
        pos += n;
        return n;
      },
      /*max_record=*/1 << 16, buffer);
  std::size_t total = 0;
  for (;;) {
    xoq::nfs::RecordReader::Outcome out = reader.Next();
    if (out.err) break;
    if (out.record.empty()) __builtin_trap();
    total += out.record.size();
    // Touch every byte of every view.
    std::string flat = out.record.ToString();
    if (flat.size() != out.record.size()) __builtin_trap();
  }
  if (total > size) __builtin_trap();
  return 0;
}
