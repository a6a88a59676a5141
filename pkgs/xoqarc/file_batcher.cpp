#include "pkgs/xoqarc/file_batcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <tuple>
#include <mutex>
#include <vector>

#include "pkgs/xoqarc/async_error.h"
#include "pkgs/xoqarc/file_read_checks.h"
#include "pkgs/xoqarc/writer_at_async.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/common/worker_group.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {

namespace {

// Read tasks at once, at most; the chunk budget bounds pieces in flight.
constexpr int kMaxReadThreads = 256;

// A run of prepared entries of at least this many bytes is handed over in
// its blocks rather than copied (a shorter one would make small writes).
constexpr std::size_t kHandOverBytes = EntryBlockPool::kBlockSize / 2;

// Blocks of prepared entries handed over and not yet written, at most
// (128 MiB): the files task waits beyond it, and the walker tasks behind it
// then wait for the queue. Without a bound the blocks waiting for the sink
// grew past a gigabyte, each of them fresh pages to fault in.
constexpr int64_t kHandedOverBlocks = 512;

// Where a handed-over block goes once written: back to its pool, and its
// unit of the hand-over budget with it.
struct entryBlockHome {  // NOLINT: the record's name
  std::shared_ptr<EntryBlockPool> pool;
  std::shared_ptr<Semaphore> budget;
  void Give(char* block) {
    pool->Give(block);
    budget->Release();
  }
};

constexpr int64_t kNoShrink = std::numeric_limits<int64_t>::max();

struct writeFileRequest {  // NOLINT: the record's name
  FilePtr file;
  std::unique_ptr<HeaderSerializer> headerSerializer;
  FileIOSessionPtr session;
  std::string pathToPrint;
  AsyncErrorSlot err;
  // A run laid out by the enqueuer (the fields above are then empty).
  std::unique_ptr<PreparedEntries> entries;
  // The lowest file offset at which a read met the end of the file.
  std::atomic<int64_t> shrunkAt{kNoShrink};

  void NoteShrink(int64_t at) {
    int64_t cur = shrunkAt.load();
    while (at < cur && !shrunkAt.compare_exchange_weak(cur, at)) {
    }
  }
};
using RequestPtr = std::shared_ptr<writeFileRequest>;

struct dataBatch {  // NOLINT: the record's name
  WaitGroup pending;
  char* buffer = nullptr;
  int64_t pos = 0;
  // The buffer is a block of prepared entries, handed over whole: it goes
  // back to their pool, not to the batch buffers.
  bool entryBlock = false;
  std::vector<RequestPtr> requestsToFinalize;
};
using BatchPtr = std::shared_ptr<dataBatch>;

// The write-file queue: requests in order, handed over in groups. Its
// capacity counts requests; a group is let in while the queue is below it.
// A null request ends it.
class requestQueue {  // NOLINT: the record's name
 public:
  explicit requestQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // weight: the entries the group holds.
  template <class It>
  void PushAll(It begin, It end, std::size_t weight) {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    space_.wait(lock, [&] { return count_ < capacity_; });
    --waiting_;
    const bool was_empty = items_.empty();
    for (It it = begin; it != end; ++it) items_.push_back(std::move(*it));
    count_ += weight;
    if (was_empty) items_cv_.notify_one();
    // The next sender may come in too, if there is room: one wake-up per
    // group, not a crowd for every drain.
    if (waiting_ > 0 && count_ < capacity_) space_.notify_one();
  }

  // Every request queued now, waiting for at least one.
  void TakeAll(std::deque<RequestPtr>& out) {
    std::unique_lock<std::mutex> lock(mu_);
    items_cv_.wait(lock, [&] { return !items_.empty(); });
    out.swap(items_);
    count_ = 0;
    if (waiting_ > 0) space_.notify_one();
  }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable space_, items_cv_;
  std::deque<RequestPtr> items_;
  std::size_t count_ = 0;  // entries in items_
  int waiting_ = 0;
};

// The free batch buffers: allocated on first use, up to count, then reused.
class bufferPool {  // NOLINT: the record's name
 public:
  bufferPool(int64_t count, std::size_t size) : count_(count), size_(size) {}

  char* Take() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty() || static_cast<int64_t>(all_.size()) < count_; });
    if (!free_.empty()) {
      char* b = free_.back();
      free_.pop_back();
      return b;
    }
    all_.emplace_back(new char[size_]);
    return all_.back().get();
  }
  void Give(char* b) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(b);
    cv_.notify_one();
  }

 private:
  const int64_t count_;
  const std::size_t size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<char[]>> all_;
  std::vector<char*> free_;
};

// A written batch's buffer handed over to a sink that keeps it until its
// bytes are on their way; released, it goes back to the free buffers.
template <class Pool>
class batchBlock final : public GetterSectionAt {  // NOLINT: the record's name
 public:
  batchBlock(char* buffer, std::shared_ptr<Pool> pool) : buffer_(buffer), pool_(std::move(pool)) {}
  ~batchBlock() override { pool_->Give(buffer_); }
  Result<Section> GetSectionAt(int64_t offset, std::size_t length) override {
    Section s;
    s.data = std::string_view(buffer_ + offset, length);
    return s;
  }

 private:
  char* buffer_;
  std::shared_ptr<Pool> pool_;
};

class fileBatcherImpl final : public FileBatcher, public std::enable_shared_from_this<fileBatcherImpl> {  // NOLINT
 public:
  fileBatcherImpl(std::shared_ptr<Writer> writer, FinalizeRequestFunc finalize, BatcherErrorHandler handler,
                  std::shared_ptr<Semaphore> throttle, int64_t queue_capacity, int64_t batch_count,
                  int64_t batch_size)
      : writeFileQueue(static_cast<std::size_t>(queue_capacity)),
        dataBatchQueue(static_cast<std::size_t>(batch_count)),
        writer(std::move(writer)),
        blockWriter(dynamic_cast<BlockTakingWriter*>(this->writer.get())),
        dataBatchSize(batch_size),
        finalizeRequest(std::move(finalize)),
        errorHandler(std::move(handler)),
        totalChunkThrottle(std::move(throttle)),
        buffersChannel(std::make_shared<bufferPool>(batch_count, static_cast<std::size_t>(batch_size))),
        zeroBuffer(static_cast<std::size_t>(batch_size), '\0'),
        entryBlocks(std::make_shared<EntryBlockPool>()),
        handedOver(std::make_shared<entryBlockHome>(
            entryBlockHome{entryBlocks, std::make_shared<Semaphore>(kHandedOverBlocks)})),
        keepPaths(finalizeRequest != nullptr),
        readGroup(static_cast<int>(std::min<int64_t>(totalChunkThrottle->Size(), kMaxReadThreads))) {
    if (!finalizeRequest) finalizeRequest = [](const std::string&) {};
    currentBatch = NewBatch();
  }

  void StartLoops() override {
    auto self = shared_from_this();
    StartService([self] { self->filesLoop(); });
    StartService([self] { self->batchesLoop(); });
  }

  void EnqueueFile(FilePtr file, std::unique_ptr<HeaderSerializer> serializer, std::string path_to_print,
                   PreparedSource prepared) override {
    RequestPtr req = NewRequest(std::move(file), std::move(serializer), std::move(path_to_print), std::move(prepared));
    writeFileQueue.PushAll(&req, &req + 1, 1);
  }

  void EnqueueFiles(std::vector<EnqueuedFile>& files) override {
    if (files.empty()) return;
    std::vector<RequestPtr> reqs;
    reqs.reserve(files.size());
    std::size_t weight = 0;
    for (EnqueuedFile& f : files) {
      if (f.entries) {
        if (f.entries->Count() == 0) continue;
        weight += f.entries->Count();
        auto req = std::make_shared<writeFileRequest>();
        req->entries = std::move(f.entries);
        reqs.push_back(std::move(req));
        continue;
      }
      ++weight;
      reqs.push_back(NewRequest(std::move(f.file), std::move(f.serializer), std::move(f.pathToPrint),
                                std::move(f.prepared)));
    }
    files.clear();
    if (reqs.empty()) return;
    writeFileQueue.PushAll(reqs.begin(), reqs.end(), weight);
  }

  std::unique_ptr<PreparedEntries> NewPreparedEntries() override {
    return std::make_unique<PreparedEntries>(entryBlocks, keepPaths);
  }

  void Finish() override {
    RequestPtr end;
    writeFileQueue.PushAll(&end, &end + 1, 1);
    finishChan.Receive();
  }

 private:
  static RequestPtr NewRequest(FilePtr file, std::unique_ptr<HeaderSerializer> serializer, std::string path,
                               PreparedSource prepared) {
    auto req = std::make_shared<writeFileRequest>();
    req->file = std::move(file);
    req->headerSerializer = std::move(serializer);
    req->pathToPrint = std::move(path);
    req->session = std::move(prepared.session);
    return req;
  }

  BatchPtr NewBatch() {
    auto b = std::make_shared<dataBatch>();
    b->buffer = buffersChannel->Take();
    return b;
  }

  // The next min(want, room) bytes of the current batch; a full batch is
  // queued for writing first and a new one started.
  std::pair<char*, std::size_t> getBuffer(uint64_t want) {
    if (currentBatch->pos == dataBatchSize) {
      dataBatchQueue.Send(currentBatch);
      currentBatch = NewBatch();
    }
    const uint64_t room = static_cast<uint64_t>(dataBatchSize - currentBatch->pos);
    const std::size_t n = static_cast<std::size_t>(std::min(want, room));
    char* p = currentBatch->buffer + currentBatch->pos;
    currentBatch->pos += static_cast<int64_t>(n);
    return {p, n};
  }

  void copyBytes(const char* src, uint64_t n) {
    while (n > 0) {
      auto [p, got] = getBuffer(n);
      std::memcpy(p, src, got);
      src += got;
      n -= got;
    }
  }

  void skipBytes(uint64_t n) {
    while (n > 0) {
      auto [p, got] = getBuffer(n);
      std::memcpy(p, zeroBuffer.data(), got);
      n -= got;
    }
  }

  void filesLoop() {
    std::deque<RequestPtr> taken;
    for (bool more = true; more;) {
      writeFileQueue.TakeAll(taken);
      for (RequestPtr& req : taken) {
        if (!req) {
          more = false;
          break;
        }
        if (Error err = processFile(req)) errorHandler(NewReturnValueError(2, err));
        req.reset();
      }
      taken.clear();
    }
    dataBatchQueue.Send(currentBatch);
    dataBatchQueue.Send(nullptr);
    currentBatch.reset();
  }

  Error processFile(const RequestPtr& req) {
    if (req->entries) {
      layOutRun(req);
      return nullptr;
    }
    HeaderSerializer& s = *req->headerSerializer;
    std::string& header = headerBlocks;
    s.SerializeTo(header);
    copyBytes(header.data(), header.size());
    const uint64_t size = s.GetFileSize();
    if (size == 0) {
      finalizeRequest(req->pathToPrint);
      return nullptr;
    }
    const uint64_t data_area = s.GetEntrySize() - header.size();
    if (!req->session) {
      Result<FileIOSessionPtr> opened = req->file->Open(XOQFlag::kRead);
      if (opened.err) {
        skipBytes(data_area);
        return Errorf("{}: {}", req->pathToPrint, Wrap(CheckReadPermissionError(opened.err)));
      }
      req->session = std::move(opened.value);
    }
    uint64_t done = 0;
    while (done < size) {
      if (req->err.Get()) {
        skipBytes(size - done);
        break;
      }
      auto [p, n] = getBuffer(size - done);
      BatchPtr batch = currentBatch;
      batch->pending.Add();
      totalChunkThrottle->Acquire();
      const int64_t offset = static_cast<int64_t>(done);
      readGroup.Run([this, req, batch, p = p, n = n, offset] {
        readPiece(*req, p, n, offset);
        totalChunkThrottle->Release();
        batch->pending.Done();
      });
      done += n;
    }
    currentBatch->requestsToFinalize.push_back(req);
    skipBytes(data_area - size);
    return nullptr;
  }

  // A run of prepared entries. For a sink that takes blocks over, a long
  // run's blocks go to the batches task themselves, each as a batch of its
  // own, after the current batch if it holds anything: the bytes are then
  // neither copied again nor held twice, once in their block and once in a
  // batch buffer waiting for the sink. A short run, or one for a sink that
  // copies what it is given (standard output, the compressor), is copied
  // into the current batch: the batch buffers then bound what waits for a
  // slow sink, as for every other entry.
  void layOutRun(const RequestPtr& req) {
    PreparedEntries& run = *req->entries;
    if (blockWriter == nullptr || run.Bytes() < kHandOverBytes) {
      for (const PreparedEntries::Block& b : run.Blocks()) copyBytes(b.data, b.used);
      run.ReleaseBlocks();
      if (!run.Notes().empty()) currentBatch->requestsToFinalize.push_back(req);
      return;
    }
    if (currentBatch->pos > 0) {
      dataBatchQueue.Send(currentBatch);
      currentBatch = NewBatch();
    }
    BatchPtr last;
    for (const PreparedEntries::Block& b : run.TakeBlocks()) {
      if (last) dataBatchQueue.Send(last);
      handedOver->budget->Acquire();
      last = std::make_shared<dataBatch>();
      last->buffer = b.data;
      last->pos = static_cast<int64_t>(b.used);
      last->entryBlock = true;
    }
    if (!run.Notes().empty()) last->requestsToFinalize.push_back(req);
    dataBatchQueue.Send(last);
  }

  // One piece: what cannot be read is zeros; a failure is kept for the
  // file's report, the end of the file met early as a shrink.
  void readPiece(writeFileRequest& req, char* dst, std::size_t len, int64_t offset) {
    Result<std::size_t> r = ReadFully(*req.session, dst, len, offset);
    if (r.value < len) std::memset(dst + r.value, 0, len - r.value);
    if (r.err) {
      req.err.Set(Errorf("{}: {}", req.pathToPrint, Wrap(CheckReadPermissionError(r.err))));
    } else if (r.value < len) {
      req.NoteShrink(offset + static_cast<int64_t>(r.value));
    }
  }

  void batchesLoop() {
    for (;;) {
      std::optional<BatchPtr> batch = dataBatchQueue.Receive();
      if (!batch || !*batch) break;
      if (Error err = processBatch(**batch)) errorHandler(NewReturnValueError(2, CheckReadPermissionError(err)));
    }
    finishChan.Send(true);
  }

  void giveBack(const dataBatch& batch) {
    if (batch.entryBlock) {
      handedOver->Give(batch.buffer);
    } else {
      buffersChannel->Give(batch.buffer);
    }
  }

  Error processBatch(dataBatch& batch) {
    if (batch.pos == 0) {
      giveBack(batch);
      return nullptr;
    }
    batch.pending.Wait();
    const auto len = static_cast<std::size_t>(batch.pos);
    Result<std::size_t> w;
    if (blockWriter != nullptr) {
      // The archive file's writer keeps the buffer until its chunks are
      // written: no copy of the batch, and the bytes held once.
      std::shared_ptr<GetterSectionAt> block;
      if (batch.entryBlock) {
        block = std::make_shared<batchBlock<entryBlockHome>>(batch.buffer, handedOver);
      } else {
        block = std::make_shared<batchBlock<bufferPool>>(batch.buffer, buffersChannel);
      }
      w = blockWriter->WriteBlock(std::move(block), len);
    } else {
      w = writer->Write(batch.buffer, len);
      giveBack(batch);
    }
    batch.buffer = nullptr;
    for (const RequestPtr& req : batch.requestsToFinalize) finalize(*req);
    if (!w.err && w.value < len) return NewError("short write");
    return w.err;
  }

  void finalize(writeFileRequest& req) {
    if (req.entries) {
      for (PreparedEntryNote& n : req.entries->Notes()) finalizeNote(n);
      return;
    }
    Error failure = req.err.Get();
    const uint64_t size = req.headerSerializer->GetFileSize();
    const int64_t shrunk = req.shrunkAt.load();
    if (!failure && shrunk != kNoShrink && static_cast<uint64_t>(shrunk) < size) {
      failure = ShrankError(req.pathToPrint, size - static_cast<uint64_t>(shrunk));
    }
    // The change check comes before the close, on the open file.
    std::pair<Error, bool> change;
    if (!failure) change = ChangedSince(*req.file, req.headerSerializer->GetCtime(), req.session.get());
    Error close_err;
    if (req.session) {
      close_err = req.session->Close();
      req.session.reset();
    }
    if (failure) {
      errorHandler(NewReturnValueError(2, CheckReadPermissionError(failure)));
      return;
    }
    if (close_err) {
      errorHandler(NewReturnValueError(2, Errorf("{}: cannot close: {}", req.pathToPrint, close_err)));
      return;
    }
    finalizeRequest(req.pathToPrint);
    reportChange(change.first, change.second, req.pathToPrint);
  }

  // The same reports for an entry the enqueuer read.
  void finalizeNote(PreparedEntryNote& n) {
    if (n.readErr) {
      errorHandler(NewReturnValueError(2, CheckReadPermissionError(n.readErr)));
      return;
    }
    if (n.closeErr) {
      errorHandler(NewReturnValueError(2, Errorf("{}: cannot close: {}", n.pathToPrint, n.closeErr)));
      return;
    }
    finalizeRequest(n.pathToPrint);
    reportChange(n.attrErr, n.changed, n.pathToPrint);
  }

  void reportChange(const Error& attr_err, bool changed, const std::string& path) {
    if (attr_err) {
      errorHandler(NewReturnValueError(2, attr_err));
      return;
    }
    if (changed) errorHandler(NewReturnValueError(1, Errorf("{}: file changed as we read it", path)));
  }

  requestQueue writeFileQueue;
  Channel<BatchPtr> dataBatchQueue;
  Channel<bool> finishChan;
  std::shared_ptr<Writer> writer;
  BlockTakingWriter* blockWriter;  // writer when it takes blocks over, else null
  const int64_t dataBatchSize;
  BatchPtr currentBatch;
  // The header blocks of the entry being laid out (files task only).
  std::string headerBlocks;
  FinalizeRequestFunc finalizeRequest;
  BatcherErrorHandler errorHandler;
  std::shared_ptr<Semaphore> totalChunkThrottle;
  std::shared_ptr<bufferPool> buffersChannel;
  const std::string zeroBuffer;
  std::shared_ptr<EntryBlockPool> entryBlocks;
  std::shared_ptr<entryBlockHome> handedOver;
  const bool keepPaths;  // a finalize callback was given
  WorkerGroup readGroup;
};

}  // namespace

std::shared_ptr<FileBatcher> NewFileBatcher(std::shared_ptr<Writer> writer, FinalizeRequestFunc finalize,
                                            BatcherErrorHandler error_handler, std::shared_ptr<Semaphore> throttle,
                                            int64_t queue_capacity, int64_t batch_count, int64_t batch_size) {
  return std::make_shared<fileBatcherImpl>(std::move(writer), std::move(finalize), std::move(error_handler),
                                           std::move(throttle), queue_capacity, batch_count, batch_size);
}

}  // namespace xoq::xoqarc
