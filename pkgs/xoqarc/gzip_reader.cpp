#include "pkgs/xoqarc/gzip_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pkgs/xoqarc/crc32.h"
#include "pkgs/xoqarc/gzip_errors.h"
#include "pkgs/xoqarc/gzip_header.h"
#include "pkgs/xoqarc/gzip_input.h"
#include "pkgs/xoqarc/raw_inflater.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"

namespace xoq::xoqarc {
namespace internal {

// Decompressed bytes, then what ended the data after them, if anything:
// kErrEOF at the end of the last member, or a failure.
struct GzipOutBlock {
  std::vector<char> buf;
  std::size_t len = 0;
  Error err;
};

struct GzipReaderState {
  GzipReaderState(std::shared_ptr<ReadCloser> s, GzipReaderOptions o)
      : source(std::move(s)),
        options(o),
        chunks(o.read_ahead),
        spent_chunks(o.read_ahead + 2),
        blocks(o.out_ahead),
        spent_blocks(o.out_ahead + 2) {}

  std::shared_ptr<ReadCloser> source;
  const GzipReaderOptions options;
  Channel<GzipInChunk> chunks;
  Channel<std::vector<char>> spent_chunks;
  Channel<GzipOutBlock> blocks;
  Channel<std::vector<char>> spent_blocks;
  // The outcome of the first member header: null, kErrEOF (empty stream) or
  // the failure.
  Channel<Error> first_header{1};
  std::atomic<bool> stop{false};
  WaitGroup threads;
};

namespace {

std::vector<char> Buffer(Channel<std::vector<char>>& spent, std::size_t size) {
  if (std::optional<std::vector<char>> b = spent.TryReceive()) return std::move(*b);
  return std::vector<char>(size);
}

// One chunk per read of the source: a pipe gives what it holds, a file a
// whole chunk.
void ReadLoop(GzipReaderState& st) {
  const std::size_t size = st.options.read_size;
  for (bool more = true; more && !st.stop.load();) {
    GzipInChunk chunk;
    chunk.buf = Buffer(st.spent_chunks, size);
    Result<std::size_t> r = st.source->Read(chunk.buf.data(), size);
    chunk.len = r.value;
    if (r.err) {
      chunk.err = r.err == kErrEOF ? kErrEOF : GzipStreamError(r.err);
    } else if (r.value == 0) {
      // A read that gives nothing and no failure is taken as the end: the
      // inflater then reports a stream cut short, never a silent end.
      chunk.err = kErrEOF;
    }
    more = !chunk.err;
    if (!st.chunks.Send(std::move(chunk))) break;
  }
}

class Inflating {
 public:
  explicit Inflating(GzipReaderState& st) : st_(st), in_(st.chunks, st.spent_chunks) { NewBlock(); }

  void Run() {
    Error end;
    for (bool first = true;; first = false) {
      Error header = ReadGzipMemberHeader(in_);
      if (first) {
        st_.first_header.Send(header);
        if (header && header != kErrEOF) return;
      }
      if (header) {
        end = header;
        break;
      }
      if (Error err = Member()) {
        end = err;
        break;
      }
    }
    out_.err = end;
    st_.blocks.Send(std::move(out_));
  }

 private:
  void NewBlock() {
    out_ = GzipOutBlock{};
    out_.buf = Buffer(st_.spent_blocks, st_.options.out_size);
  }

  // Hands the full block over; false when the reader is being closed.
  bool Ship() {
    if (!st_.blocks.Send(std::move(out_))) return false;
    NewBlock();
    return true;
  }

  // Inflates one member after its header, then checks its trailer.
  Error Member() {
    inflater_.Reset();
    uint32_t crc = 0;
    uint64_t total = 0;
    std::string_view span;
    int stalls = 0;
    for (;;) {
      if (span.empty()) {
        Result<std::string_view> next = in_.Take();
        if (next.err) return next.err == kErrEOF ? ErrGzipTruncated : next.err;
        span = next.value;
      }
      if (out_.len == out_.buf.size() && !Ship()) return NewError("gzip: reader closed");
      char* at = out_.buf.data() + out_.len;
      RawInflater::Step step = inflater_.Inflate(span.data(), span.size(), at, out_.buf.size() - out_.len);
      crc = Crc32(crc, at, step.produced);
      total += step.produced;
      out_.len += step.produced;
      span.remove_prefix(step.consumed);
      if (step.failed) return ErrGzipData;
      if (step.finished) break;
      // With input to read and room to write, an inflater that does neither
      // twice over would never finish.
      bool idle = step.consumed == 0 && step.produced == 0 && !span.empty() && out_.len < out_.buf.size();
      stalls = idle ? stalls + 1 : 0;
      if (stalls > 1) return ErrGzipData;
    }
    in_.Return(span.size());
    in_.Unread(inflater_.Overread());
    uint8_t trailer[8];
    for (uint8_t& b : trailer) {
      Result<uint8_t> r = in_.ReadByte();
      if (r.err) return r.err == kErrEOF ? ErrGzipTruncated : r.err;
      b = r.value;
    }
    uint32_t want_crc = 0, want_len = 0;
    for (int i = 3; i >= 0; --i) {
      want_crc = want_crc << 8 | trailer[i];
      want_len = want_len << 8 | trailer[4 + i];
    }
    if (want_crc != crc) return ErrGzipChecksum;
    if (want_len != static_cast<uint32_t>(total)) return ErrGzipLength;
    return nullptr;
  }

  GzipReaderState& st_;
  GzipInput in_;
  RawInflater inflater_;
  GzipOutBlock out_;
};

// Ends the threads: wakes every wait on the channels and waits for both
// (a read of the source in progress ends first).
void Stop(GzipReaderState& st) {
  st.stop.store(true);
  st.chunks.Close();
  st.blocks.Close();
  st.threads.Wait();
}

}  // namespace
}  // namespace internal

Result<std::unique_ptr<GzipReader>> NewGzipReader(std::shared_ptr<ReadCloser> source, GzipReaderOptions options) {
  options.read_size = std::max<std::size_t>(options.read_size, 1);
  options.out_size = std::max<std::size_t>(options.out_size, 1);
  auto st = std::make_shared<internal::GzipReaderState>(std::move(source), options);
  st->threads.Add(2);
  StartService([st] {
    internal::ReadLoop(*st);
    st->threads.Done();
  });
  StartService([st] {
    internal::Inflating(*st).Run();
    st->threads.Done();
  });
  Error first = *st->first_header.Receive();
  if (first && first != kErrEOF) {
    internal::Stop(*st);
    return first;
  }
  return std::make_unique<GzipReader>(st);
}

GzipReader::GzipReader(std::shared_ptr<internal::GzipReaderState> state)
    : state_(std::move(state)), current_(std::make_unique<internal::GzipOutBlock>()) {}

GzipReader::~GzipReader() {
  if (!closed_) internal::Stop(*state_);
}

Result<std::size_t> GzipReader::Read(char* buf, std::size_t len) {
  if (closed_) return {0, kErrClosedFile};
  while (pos_ == current_->len) {
    if (current_->err) return {0, current_->err};
    if (!current_->buf.empty()) state_->spent_blocks.TrySend(std::move(current_->buf));
    std::optional<internal::GzipOutBlock> next = state_->blocks.Receive();
    if (!next) return {0, NewError("gzip: reader closed")};
    *current_ = std::move(*next);
    pos_ = 0;
  }
  if (len == 0) return std::size_t{0};
  std::size_t n = std::min(len, current_->len - pos_);
  std::memcpy(buf, current_->buf.data() + pos_, n);
  pos_ += n;
  return n;
}

Error GzipReader::Close() {
  if (closed_) return close_err_;
  closed_ = true;
  internal::Stop(*state_);
  close_err_ = state_->source->Close();
  return close_err_;
}

}  // namespace xoq::xoqarc
