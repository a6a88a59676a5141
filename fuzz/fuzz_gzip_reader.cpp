// The gzip reader over arbitrary bytes in arbitrary pieces: it must never
// crash or hang, every failure text must begin with "gzip", and whatever it
// reads to a good end zlib must read to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pkgs/xoqarc/gzip_reader.h"
#include "pkgs/xoqarc/streams_for_test.h"
#include "pkgs/xoqcore/common/os_error.h"

using namespace xoq;
using namespace xoq::xoqarc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Mostly whole reads; small pieces (every split of headers and trailers)
  // for one input in eight, as each piece is a hand-over between threads.
  std::size_t piece = (data[0] & 7) == 0 ? 2 + (data[0] >> 3) % 16 : 4096;
  std::string gz(reinterpret_cast<const char*>(data + 1), size - 1);
  GzipReaderOptions o;
  o.read_size = 4096;
  o.read_ahead = 2;
  o.out_size = 8192;
  o.out_ahead = 2;
  auto r = NewGzipReader(std::make_shared<testing::StringSource>(gz, piece), o);
  if (r.err) {
    if (ErrorText(r.err).rfind("gzip", 0) != 0) __builtin_trap();
    return 0;
  }
  std::string out;
  char buf[4096];
  Error end;
  for (;;) {
    Result<std::size_t> got = r.value->Read(buf, sizeof buf);
    out.append(buf, got.value);
    if (got.err) {
      end = got.err;
      break;
    }
    // Deflate expands at most about 1032 times.
    if (out.size() > 1100 * gz.size() + 1000) __builtin_trap();
  }
  r.value->Close();
  if (end != kErrEOF) {
    if (ErrorText(end).rfind("gzip", 0) != 0) __builtin_trap();
    return 0;
  }
  std::string want;
  if (!gz.empty() && (!testing::ZlibGunzip(gz, &want) || want != out)) __builtin_trap();
  return 0;
}
