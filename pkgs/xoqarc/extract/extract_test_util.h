// Test doubles of the extraction pieces (test code only): an entry whose
// data chunks the test queues, a header to build entries from, and a file
// whose open session records every write.
#ifndef XOQARC_EXTRACT_EXTRACT_TEST_UTIL_H_
#define XOQARC_EXTRACT_EXTRACT_TEST_UTIL_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/header_internal.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq::xoqarc::testing {

inline std::shared_ptr<headerInternal> NewHeader(const std::string& name, TypeFlag type, uint32_t mode,
                                                 uint64_t size = 0) {
  auto h = std::make_shared<headerInternal>();
  h->name = name;
  h->typeflag = type;
  h->mode = mode;
  h->size = size;
  h->modTime = Timespec{1500000000, 250};
  return h;
}

// An entry whose whole data the test queues before handing it out.
class QueuedEntry final : public Entry {
 public:
  explicit QueuedEntry(HeaderPtr header, bool missing_parent = false)
      : header_(std::move(header)), missing_parent_(missing_parent) {}

  // Queues n bytes of data from pool in chunks of the pool's size, byte i of
  // the member being 'a' + i % 23, then the end marker.
  void QueueData(ChunkPool& pool, int64_t n) {
    for (int64_t at = 0; at < n;) {
      ChunkRef c = pool.Get();
      c->Length = std::min<int64_t>(static_cast<int64_t>(pool.ChunkSize()), n - at);
      for (int64_t i = 0; i < c->Length; ++i) c->Data()[i] = static_cast<char>('a' + (at + i) % 23);
      at += c->Length;
      AddNextDataChunk(std::move(c));
    }
    AddNextDataChunk(nullptr);
  }

  void AddNextDataChunk(ChunkRef chunk) override {
    std::lock_guard<std::mutex> lock(mu_);
    data_.push_back(std::move(chunk));
  }
  bool ForceOverwrite() const override { return false; }
  uint64_t GetDataOffset() const override { return 512; }
  const HeaderPtr& GetHeader() const override { return header_; }
  ChunkRef GetNextDataChunk() override {
    std::lock_guard<std::mutex> lock(mu_);
    taken_.fetch_add(1);
    if (data_.empty()) return nullptr;
    ChunkRef c = std::move(data_.front());
    data_.pop_front();
    return c;
  }
  bool IsMissingParent() const override { return missing_parent_; }
  // Gives the chunks not taken back, as the reader's entries do.
  void Release() override {
    std::lock_guard<std::mutex> lock(mu_);
    data_.clear();
  }
  void SetForceOverwrite(bool) override {}

  // GetNextDataChunk calls so far (the end marker's included).
  int taken() const { return taken_.load(); }

 private:
  HeaderPtr header_;
  const bool missing_parent_;
  std::mutex mu_;
  std::deque<ChunkRef> data_;
  std::atomic<int> taken_{0};
};

// The expected data of QueueData.
inline std::string ExpectedData(int64_t n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 23);
  return s;
}

// A session that keeps what is written, writes at most max_write bytes per
// call, and fails the write at fail_offset (when set) with fail_err. It
// counts the writes under way at once (most_at_once); with hold_first set,
// the write at offset 0 waits until release_first is set.
class RecordingSession final : public FileIOSession {
 public:
  struct Write {
    int64_t offset;
    std::size_t len;
    bool operator<(const Write& o) const { return offset < o.offset; }
    bool operator==(const Write& o) const { return offset == o.offset && len == o.len; }
  };

  std::size_t max_write = SIZE_MAX;
  int64_t fail_offset = -1;
  Error fail_err = kErrIO;
  Error close_err;

  Error Close() override {
    closes.fetch_add(1);
    return close_err;
  }
  Result<std::size_t> Read(char*, std::size_t) override { return testsupport::kErrFakeUnsupported; }
  Result<std::size_t> ReadAt(char*, std::size_t, int64_t) override { return testsupport::kErrFakeUnsupported; }
  Result<int64_t> SeekForward(int64_t) override { return testsupport::kErrFakeUnsupported; }
  Result<std::size_t> WriteAt(const char* buf, std::size_t len, int64_t offset) override {
    const int now = at_once_.fetch_add(1) + 1;
    for (int m = most_at_once.load(); now > m && !most_at_once.compare_exchange_weak(m, now);) {
    }
    if (offset == 0 && hold_first.load()) {
      while (!release_first.load()) std::this_thread::yield();
    }
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n.fetch_sub(1); }
    } leave{at_once_};
    std::lock_guard<std::mutex> lock(mu_);
    if (offset == fail_offset) {
      failed_writes++;
      return fail_err;
    }
    len = std::min(len, max_write);
    writes_.push_back({offset, len});
    if (data_.size() < static_cast<std::size_t>(offset) + len) data_.resize(static_cast<std::size_t>(offset) + len);
    std::memcpy(data_.data() + offset, buf, len);
    return len;
  }

  std::vector<Write> SortedWrites() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Write> w = writes_;
    std::sort(w.begin(), w.end());
    return w;
  }
  std::string Data() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }

  std::atomic<int> closes{0};
  int failed_writes = 0;  // under mu_
  std::atomic<int> most_at_once{0};
  std::atomic<bool> hold_first{false}, release_first{false};

 private:
  std::atomic<int> at_once_{0};
  std::mutex mu_;
  std::vector<Write> writes_;
  std::string data_;
};

// A file whose Open gives session (or open_err).
class RecordingFile final : public testsupport::FakeFile {
 public:
  explicit RecordingFile(std::shared_ptr<RecordingSession> s) : FakeFile("f"), session(std::move(s)) {
    path = "/dst/f";
  }
  Result<FileIOSessionPtr> Open(XOQFlag flag) override {
    opened_for = flag;
    if (open_err) return open_err;
    return FileIOSessionPtr(session);
  }
  std::shared_ptr<RecordingSession> session;
  Error open_err;
  XOQFlag opened_for = XOQFlag::kRead;
};

}  // namespace xoq::xoqarc::testing

#endif  // XOQARC_EXTRACT_EXTRACT_TEST_UTIL_H_
