/*
 * Splits a TCP byte stream into RPC records and writes the marks that separate them. Next
 * alternates between collecting a 4-byte mark and passing on the body it announces, calling Fill
 * when the buffered bytes run out and NewBuffer when the room does. The bytes from pos_ to pos_ +
 * avail_ are received but unconsumed, and they carry over from one Next to the following one.
 */
#include "pkgs/xoqcore/nfs/wire/rpc_framing.h"

#include <algorithm>
#include <cstring>

namespace xoq::nfs {

void PutRecordMark(char* dst, uint32_t len, bool last) {
  // A last fragment of 5 bytes gives 80 00 00 05 in hex.
  uint32_t v = (len & ~kLastFragmentBit) | (last ? kLastFragmentBit : 0);
  dst[0] = static_cast<char>(v >> 24);
  dst[1] = static_cast<char>(v >> 16);
  dst[2] = static_cast<char>(v >> 8);
  dst[3] = static_cast<char>(v);
}

std::string FrameRecord(std::string_view body) {
  std::string out(4, '\0');
  PutRecordMark(out.data(), static_cast<uint32_t>(body.size()), true);
  out.append(body);
  return out;
}

RecordReader::RecordReader(ReadFn read, std::size_t max_record, std::size_t buffer_size)
    : read_(std::move(read)), max_record_(max_record), buffer_size_(buffer_size) {}

void RecordReader::NewBuffer(std::size_t keep) {
  // Not make_shared: that would zero half a megabyte per buffer.
  std::shared_ptr<uint8_t[]> fresh(new uint8_t[buffer_size_]);
  if (keep > 0) std::memcpy(fresh.get(), buf_.get() + pos_, keep);
  buf_ = std::move(fresh);
  pos_ = 0;
  avail_ = keep;
  ++buffers_taken_;
}

// Writes only behind the unconsumed bytes, so views already handed out don't change. Callers make
// sure there is room; a read that returned 0 bytes would keep Next looping.
Error RecordReader::Fill() {
  std::size_t end = pos_ + avail_;
  Result<std::size_t> got = read_(buf_.get() + end, buffer_size_ - end);
  if (!got.ok()) return got.err;
  avail_ += got.value;
  return nullptr;
}

RecordReader::Outcome RecordReader::Next() {
  Outcome out;
  if (!buf_) NewBuffer(0);
  const std::size_t max_fragments = std::max<std::size_t>(16, max_record_ / 1024);
  std::size_t fragments = 0;
  for (;;) {
    // The mark.
    while (avail_ < 4) {
      // The mark must lie in one piece. In a 64-byte buffer with pos_ 62 and 2 bytes waiting, it
      // can't be completed, so both bytes move to a fresh buffer.
      if (buffer_size_ - pos_ < 4) NewBuffer(avail_);
      if (Error err = Fill()) {
        out.err = std::move(err);
        // Also true between two fragments of an unfinished record, or after 1 to 3 bytes of a
        // mark.
        out.at_mark = true;
        out.record = Record();
        return out;
      }
    }
    const uint8_t* m = buf_.get() + pos_;
    uint32_t word = (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | m[3];
    pos_ += 4;
    avail_ -= 4;
    bool last = (word & kLastFragmentBit) != 0;
    std::size_t len = word & ~kLastFragmentBit;
    if (++fragments > max_fragments) {
      out.err = Errorf("record of more than {} fragments exceeds the limit", max_fragments);
      out.at_mark = true;
      out.record = Record();
      return out;
    }
    // The size held never exceeds max_record_, so the subtraction can't wrap, while adding len
    // first could on a 32-bit size_t.
    if (len > max_record_ - out.record.size()) {
      out.err = Errorf("record of more than {} bytes exceeds the limit of {} bytes",
                       out.record.size() + len, max_record_);
      out.at_mark = true;
      out.record = Record();
      return out;
    }
    // The body.
    std::size_t outstanding = len;
    while (outstanding > 0) {
      if (avail_ > 0) {
        std::size_t take = avail_ < outstanding ? avail_ : outstanding;
        out.record.Append(RecordView{buf_.get() + pos_, take, buf_});
        pos_ += take;
        avail_ -= take;
        outstanding -= take;
        continue;
      }
      // Nothing is unconsumed here, so there is nothing to copy. Giving up a tail under 1024 bytes
      // avoids tiny reads and views.
      if (buffer_size_ - pos_ < 1024) NewBuffer(0);
      if (Error err = Fill()) {
        out.err = std::move(err);
        out.at_mark = false;
        out.record = Record();
        return out;
      }
    }
    if (last) {
      // An empty fragment that is not the last doesn't end the record, but it still counts towards
      // max_fragments.
      if (!out.record.empty()) return out;
      // A record of zero bytes is not delivered.
      fragments = 0;
    }
  }
}

}  // namespace xoq::nfs
