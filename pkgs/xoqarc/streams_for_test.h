// Test-only: in-memory sources and sinks, reference gzip and deflate from
// zlib, and sample data. Included by tests (and fuzz targets) only.
#ifndef XOQARC_STREAMS_FOR_TEST_H_
#define XOQARC_STREAMS_FOR_TEST_H_

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "pkgs/xoqarc/read_closer.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/chunk_copy.h"

namespace xoq::xoqarc::testing {

// Gives data in reads of at most piece bytes; fails with fail_err once
// fail_at bytes were given, when fail_err is set.
class StringSource final : public ReadCloser {
 public:
  explicit StringSource(std::string data, std::size_t piece = SIZE_MAX) : data_(std::move(data)), piece_(piece) {}
  // Sizes of the first reads (then piece bytes per read).
  void Pieces(std::vector<std::size_t> first) { first_ = std::move(first); }
  void FailAt(std::size_t at, Error err) {
    fail_at_ = at;
    fail_err_ = std::move(err);
  }
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    std::size_t end = fail_err_ ? std::min(fail_at_, data_.size()) : data_.size();
    if (pos_ >= end) return {0, fail_err_ && pos_ >= fail_at_ ? fail_err_ : kErrEOF};
    std::size_t piece = reads_ < first_.size() ? first_[reads_] : piece_;
    ++reads_;
    std::size_t n = std::min({len, piece, end - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Error Close() override {
    closed.store(true);
    return nullptr;
  }
  std::atomic<bool> closed{false};

 private:
  std::string data_;
  std::size_t piece_;
  std::vector<std::size_t> first_;
  std::size_t reads_ = 0;
  std::size_t pos_ = 0;
  std::size_t fail_at_ = 0;
  Error fail_err_;
};

// Collects what is written; fails with fail_err once fail_after bytes were
// taken, when fail_err is set.
class StringSink final : public Writer {
 public:
  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_err_ && data_.size() + len > fail_after_) return {0, fail_err_};
    data_.append(buf, len);
    return len;
  }
  void FailAfter(std::size_t n, Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_after_ = n;
    fail_err_ = std::move(err);
  }
  std::string Data() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }

 private:
  std::mutex mu_;
  std::string data_;
  std::size_t fail_after_ = 0;
  Error fail_err_;
};

// Data that compresses somewhat, like a tree of text and binaries: runs of
// words, then runs of random bytes.
inline std::string SampleData(std::size_t size, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  static const char* words[] = {"archive ", "member ", "header ", "block ", "\n", "data ", "0123 ", "tar "};
  std::string s;
  while (s.size() < size) {
    if (rng() % 4 == 0) {
      for (int i = rng() % 200; i > 0; --i) s.push_back(static_cast<char>(rng()));
    } else {
      for (int i = rng() % 50; i > 0; --i) s += words[rng() % 8];
    }
  }
  s.resize(size);
  return s;
}

// A whole gzip stream from zlib (one member), the reference for our reader.
inline std::string ZlibGzip(const std::string& in, int level = Z_DEFAULT_COMPRESSION) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, in.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Raw deflate data of in (no wrapper).
inline std::string ZlibDeflateRaw(const std::string& in) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, in.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Decompresses every member of a gzip stream with zlib; false when zlib
// refuses it.
inline bool ZlibGunzip(const std::string& in, std::string* out) {
  out->clear();
  std::size_t pos = 0;
  while (pos < in.size()) {
    z_stream s{};
    inflateInit2(&s, 31);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    s.avail_in = static_cast<uInt>(in.size() - pos);
    char buf[65536];
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf);
      s.avail_out = sizeof buf;
      rc = inflate(&s, Z_NO_FLUSH);
      out->append(buf, sizeof buf - s.avail_out);
    } while (rc == Z_OK);
    pos += s.total_in;
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return false;
  }
  return true;
}

// Little-endian bytes of v.
inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

}  // namespace xoq::xoqarc::testing

#endif  // XOQARC_STREAMS_FOR_TEST_H_
