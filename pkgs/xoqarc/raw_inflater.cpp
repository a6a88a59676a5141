/*
 * Decompresses a raw deflate stream step by step, keeping all progress in one ISA-L state, so a
 * stream may be split over many input and output buffers. Reset prepares that state, Inflate is
 * called until it reports finished or failed, and only then does Overread recover the input bytes
 * taken too far.
 */
#include "pkgs/xoqarc/raw_inflater.h"

#include <isa-l/igzip_lib.h>

namespace xoq::xoqarc {

RawInflater::RawInflater() : state_(std::make_unique<inflate_state>()) { Reset(); }

RawInflater::~RawInflater() = default;

void RawInflater::Reset() {
  isal_inflate_init(state_.get());
  // Set after the init call, which resets this field too.
  state_->crc_flag = ISAL_DEFLATE;
}

RawInflater::Step RawInflater::Inflate(const char* in, std::size_t in_len, char* out, std::size_t out_len) {
  Step step;
  inflate_state& st = *state_;
  // ISA-L counts in 32 bits.
  uint32_t in_n = in_len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(in_len);
  // Lengths above the 32-bit limit are clamped, so one call may cover only part of a huge buffer;
  // the counts returned show how much.
  uint32_t out_n = out_len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(out_len);
  st.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in));
  st.avail_in = in_n;
  st.next_out = reinterpret_cast<uint8_t*>(out);
  st.avail_out = out_n;
  int rc = isal_inflate(&st);
  step.consumed = in_n - st.avail_in;
  step.produced = out_n - st.avail_out;
  step.failed = rc != ISAL_DECOMP_OK;
  step.finished = !step.failed && st.block_state == ISAL_BLOCK_FINISH;
  return step;
}

std::string RawInflater::Overread() const {
  const inflate_state& st = *state_;
  // The rest of the last deflate byte comes first (padding), then whole
  // bytes, lowest first.
  int bits = st.read_in_length;
  if (bits <= 0) return std::string();
  // With 19 bits left, 3 are padding and two bytes follow, at shifts 3 and 11.
  int skip = bits % 8;
  std::string bytes;
  for (int i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<char>((st.read_in >> (skip + 8 * i)) & 0xff));
  return bytes;
}

}  // namespace xoq::xoqarc
