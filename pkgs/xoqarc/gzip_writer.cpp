#include "pkgs/xoqarc/gzip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pkgs/xoqarc/crc32.h"
#include "pkgs/xoqarc/gzip_errors.h"
#include "pkgs/xoqarc/gzip_header.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/first_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/common/worker_group.h"

namespace xoq::xoqarc {

namespace {
constexpr std::size_t kDictSize = 32 * 1024;
}  // namespace

namespace internal {

// One block on its way: filled by the caller, compressed by one thread,
// written by the output thread, then reused.
struct GzipJob {
  std::vector<char> in;
  std::size_t in_len = 0;
  // The 32 KiB of input before the block (less at the start).
  std::vector<char> dict;
  std::vector<char> out;
  std::size_t out_len = 0;
  bool last = false;
  uint32_t crc = 0;
  // Counts one while the block is being compressed.
  WaitGroup compressed;
};

// zlib's deflate state for raw deflate at a level, kept for reuse: making
// one allocates and clears some 256 KiB.
class Deflater {
 public:
  explicit Deflater(int level) {
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Panic("gzip: deflateInit2 failed");
  }
  ~Deflater() { deflateEnd(&zs); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream zs{};
};

struct GzipWriterState {
  GzipWriterState(std::shared_ptr<Writer> s, GzipWriterOptions o, std::size_t slots)
      : sink(std::move(s)), options(o), compressors(o.threads), free_jobs(slots), to_write(slots) {}

  // A deflate state free for a block: one kept, or a new one.
  std::unique_ptr<Deflater> TakeDeflater() {
    std::lock_guard<std::mutex> lock(mu);
    if (deflaters.empty()) return std::make_unique<Deflater>(options.level);
    std::unique_ptr<Deflater> d = std::move(deflaters.back());
    deflaters.pop_back();
    return d;
  }
  void GiveDeflater(std::unique_ptr<Deflater> d) {
    std::lock_guard<std::mutex> lock(mu);
    deflaters.push_back(std::move(d));
  }

  std::shared_ptr<Writer> sink;
  const GzipWriterOptions options;
  std::vector<std::unique_ptr<GzipJob>> jobs;
  // The compressing threads: the writer's caller may be a pooled task that
  // waits for a free block, so the work it waits for runs on threads pooled
  // tasks can never occupy.
  WorkerGroup compressors;
  std::mutex mu;
  std::vector<std::unique_ptr<Deflater>> deflaters;
  // Jobs free for filling, and jobs to write in the order they were filled.
  // Each channel can hold every job, so sending never waits.
  Channel<GzipJob*> free_jobs, to_write;
  FirstError err;
  // Set by the destructor of a writer that was not closed: nothing more is
  // written.
  std::atomic<bool> abandoned{false};
  // The output loop and the blocks being compressed; the state outlives
  // them all.
  WaitGroup work;
};

namespace {

Error WriteAll(Writer& w, const char* data, std::size_t len) {
  while (len > 0) {
    Result<std::size_t> r = w.Write(data, len);
    if (r.err) return GzipStreamError(r.err);
    if (r.value == 0) return NewError("gzip: short write");
    data += r.value;
    len -= r.value;
  }
  return nullptr;
}

void Compress(z_stream& zs, GzipJob& job) {
  if (deflateReset(&zs) != Z_OK) Panic("gzip: deflateReset failed");
  if (!job.dict.empty() &&
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(job.dict.data()), job.dict.size()) != Z_OK) {
    Panic("gzip: deflateSetDictionary failed");
  }
  // Room for the whole block in most cases; grown when not.
  std::size_t bound = deflateBound(&zs, job.in_len) + 16;
  if (job.out.size() < bound) job.out.resize(bound);
  zs.next_in = reinterpret_cast<Bytef*>(job.in.data());
  zs.avail_in = static_cast<uInt>(job.in_len);
  job.out_len = 0;
  // A block that is not the last ends on a byte boundary without the final
  // bit (an empty stored block), so the next block's output follows it.
  int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (job.out_len == job.out.size()) job.out.resize(job.out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(job.out.data() + job.out_len);
    zs.avail_out = static_cast<uInt>(job.out.size() - job.out_len);
    int rc = deflate(&zs, flush);
    job.out_len = job.out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) Panic("gzip: deflate failed");
    if (!job.last && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  job.crc = CrcForDeflate(0, job.in.data(), job.in_len);
}

// Writes the header, each block in order, and the trailer after the last.
void OutputLoop(const std::shared_ptr<GzipWriterState>& st) {
  bool started = false;
  uint32_t crc = 0;
  uint64_t total = 0;
  auto put = [&](const char* data, std::size_t len) {
    if (st->err.Get() || st->abandoned.load()) return;
    st->err.Set(WriteAll(*st->sink, data, len));
  };
  while (std::optional<GzipJob*> next = st->to_write.Receive()) {
    GzipJob* job = *next;
    job->compressed.Wait();
    if (!started) {
      std::string header = GzipMemberHeader(st->options.level);
      put(header.data(), header.size());
      started = true;
    }
    put(job->out.data(), job->out_len);
    crc = Crc32Combine(crc, job->crc, job->in_len);
    total += job->in_len;
    if (job->last) {
      unsigned char trailer[8];
      for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
        trailer[4 + i] = static_cast<unsigned char>(total >> (8 * i));
      }
      put(reinterpret_cast<const char*>(trailer), sizeof trailer);
    }
    st->free_jobs.Send(job);
  }
}

int DefaultThreads() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace
}  // namespace internal

GzipWriter::GzipWriter(std::shared_ptr<Writer> sink, GzipWriterOptions options) {
  if (options.threads <= 0) options.threads = internal::DefaultThreads();
  if (options.block_size == 0) options.block_size = 128 * 1024;
  // Two blocks per thread keep every thread busy while the output thread
  // writes; two more are being filled and written.
  std::size_t slots = 2 * static_cast<std::size_t>(options.threads) + 2;
  state_ = std::make_shared<internal::GzipWriterState>(std::move(sink), options, slots);
  for (std::size_t i = 0; i < slots; ++i) {
    state_->jobs.push_back(std::make_unique<internal::GzipJob>());
    state_->free_jobs.Send(state_->jobs.back().get());
  }
  state_->work.Add(1);
  StartService([st = state_] {
    internal::OutputLoop(st);
    st->work.Done();
  });
}

GzipWriter::~GzipWriter() {
  if (closed_) return;
  state_->abandoned.store(true);
  if (current_) state_->free_jobs.Send(current_);
  state_->to_write.Close();
  state_->work.Wait();
}

Result<std::size_t> GzipWriter::Write(const char* buf, std::size_t len) {
  if (closed_) return {0, NewError("gzip: write after close")};
  if (Error err = state_->err.Get()) return {0, err};
  std::size_t done = 0;
  const std::size_t block = state_->options.block_size;
  while (done < len) {
    if (!current_) {
      current_ = *state_->free_jobs.Receive();
      if (current_->in.size() != block) current_->in.resize(block);
      current_->in_len = 0;
    }
    std::size_t n = std::min(len - done, block - current_->in_len);
    std::memcpy(current_->in.data() + current_->in_len, buf + done, n);
    current_->in_len += n;
    done += n;
    if (current_->in_len == block) Submit(false);
  }
  return done;
}

void GzipWriter::Submit(bool last) {
  internal::GzipJob* job = current_;
  current_ = nullptr;
  job->last = last;
  // The dictionary: the last 32 KiB of all input before this block, which
  // may span several blocks when blocks are small.
  job->dict.assign(previous_.begin(), previous_.end());
  const char* in = job->in.data();
  if (job->in_len >= kDictSize) {
    previous_.assign(in + job->in_len - kDictSize, in + job->in_len);
  } else {
    previous_.insert(previous_.end(), in, in + job->in_len);
    if (previous_.size() > kDictSize) previous_.erase(previous_.begin(), previous_.end() - kDictSize);
  }
  job->compressed.Add(1);
  state_->work.Add(1);
  // The task needs no reference of its own to the state: Close and the
  // destructor wait for it.
  internal::GzipWriterState* st = state_.get();
  st->compressors.Run([st, job] {
    std::unique_ptr<internal::Deflater> d = st->TakeDeflater();
    internal::Compress(d->zs, *job);
    st->GiveDeflater(std::move(d));
    job->compressed.Done();
    st->work.Done();
  });
  state_->to_write.Send(job);
}

Error GzipWriter::Close() {
  if (closed_) return close_err_;
  closed_ = true;
  if (!current_) {
    current_ = *state_->free_jobs.Receive();
    current_->in_len = 0;
  }
  Submit(true);
  state_->to_write.Close();
  state_->work.Wait();
  close_err_ = state_->err.Get();
  return close_err_;
}

}  // namespace xoq::xoqarc
