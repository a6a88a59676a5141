// Test-only: archives built block by block (any field, any checksum), an
// in-memory forward seeker, and a walk of an archive that records what the
// operation saw. Included by tests only.
#ifndef XOQARC_ARCHIVE_FOR_TEST_H_
#define XOQARC_ARCHIVE_FOR_TEST_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pkgs/xoqarc/chunk.h"
#include "pkgs/xoqarc/contents_processor.h"
#include "pkgs/xoqarc/entry.h"
#include "pkgs/xoqarc/entry_reader.h"
#include "pkgs/xoqarc/walk.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/reader_forward_seeker.h"

namespace xoq::xoqarc::tartest {

// The fields of one header block as text; numbers are given in octal text
// so that a test can put anything into them.
struct BlockSpec {
  std::string name;
  char type = '0';
  std::string size = "0";
  std::string mode = "0000644";
  std::string uid = "0000000";
  std::string gid = "0000000";
  std::string mtime = "14000000000";  // 2014-03-... : any fixed time
  std::string linkname;
  std::string magic = std::string("ustar\0", 6);
  std::string version = "00";
  std::string uname = "root";
  std::string gname = "root";
  std::string devmajor = "0000000";
  std::string devminor = "0000000";
  std::string prefix;
};

inline std::string Octal(uint64_t v, int width = 11) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + (v & 7)));
    v >>= 3;
  } while (v != 0);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

inline void PutField(std::string& block, std::size_t offset, std::size_t width, const std::string& value) {
  std::memcpy(&block[offset], value.data(), std::min(width, value.size()));
}

// Writes the unsigned sum of the block (checksum bytes as spaces) into it.
inline void SetChecksum(std::string& block) {
  std::memset(&block[148], ' ', 8);
  uint64_t sum = 0;
  for (unsigned char c : block) sum += c;
  std::string digits = Octal(sum, 6);
  std::memcpy(&block[148], digits.data(), 6);
  block[154] = '\0';
  block[155] = ' ';
}

inline std::string Block(const BlockSpec& s) {
  std::string b(512, '\0');
  PutField(b, 0, 100, s.name);
  PutField(b, 100, 8, s.mode);
  PutField(b, 108, 8, s.uid);
  PutField(b, 116, 8, s.gid);
  PutField(b, 124, 12, s.size);
  PutField(b, 136, 12, s.mtime);
  b[156] = s.type;
  PutField(b, 157, 100, s.linkname);
  PutField(b, 257, 6, s.magic);
  PutField(b, 263, 2, s.version);
  PutField(b, 265, 32, s.uname);
  PutField(b, 297, 32, s.gname);
  PutField(b, 329, 8, s.devmajor);
  PutField(b, 337, 8, s.devminor);
  PutField(b, 345, 155, s.prefix);
  SetChecksum(b);
  return b;
}

inline std::string Padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A member: its block (size taken from data unless given) and its data.
inline std::string Member(BlockSpec s, const std::string& data = "") {
  if (s.size == "0" && !data.empty()) s.size = Octal(data.size());
  return Block(s) + Padded(data);
}

inline std::string File(const std::string& name, const std::string& data) {
  BlockSpec s;
  s.name = name;
  return Member(s, data);
}

// "LEN KEY=VALUE\n" with the length counting itself.
inline std::string Record(const std::string& key, const std::string& value) {
  std::size_t digits = 1, len = 0;
  for (;;) {
    len = key.size() + value.size() + 3 + digits;
    const std::size_t d = std::to_string(len).size();
    if (d == digits) break;
    digits = d;
  }
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

// An extended header ('x', 'g', 'L', 'K') with its payload.
inline std::string Extended(char type, const std::string& payload, const std::string& name = "././@PaxHeader") {
  BlockSpec s;
  s.name = name;
  s.type = type;
  s.size = Octal(payload.size());
  return Block(s) + Padded(payload);
}

inline std::string EndOfArchive() { return std::string(1024, '\0'); }

// An archive in memory, read in pieces of at most `piece` bytes (a pipe),
// failing with fail_err once fail_at bytes were given (when set).
class StringSeeker final : public ReaderForwardSeeker {
 public:
  explicit StringSeeker(std::string data, std::size_t piece = SIZE_MAX) : data_(std::move(data)), piece_(piece) {}
  void FailAt(std::size_t at, Error err) {
    fail_at_ = at;
    fail_err_ = std::move(err);
  }
  Error Close() override {
    closed = true;
    return nullptr;
  }
  Result<std::size_t> Read(char* buf, std::size_t len) override {
    const std::size_t end = fail_err_ ? std::min(fail_at_, data_.size()) : data_.size();
    if (pos_ >= end) return {0, fail_err_ && pos_ >= fail_at_ ? fail_err_ : kErrEOF};
    const std::size_t n = std::min({len, piece_, end - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    ++reads;
    return n;
  }
  Result<int64_t> SeekForward(int64_t count) override {
    const std::size_t end = fail_err_ ? std::min(fail_at_, data_.size()) : data_.size();
    const std::size_t target = pos_ + static_cast<std::size_t>(std::max<int64_t>(count, 0));
    if (target > end) {
      pos_ = end;
      return {static_cast<int64_t>(pos_), fail_err_ && end == fail_at_ ? fail_err_ : kErrEOF};
    }
    pos_ = target;
    return static_cast<int64_t>(pos_);
  }
  std::size_t pos() const { return pos_; }
  bool closed = false;
  int reads = 0;

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::size_t fail_at_ = 0;
  Error fail_err_;
};

// What the operation saw of one member.
struct Seen {
  std::string name;
  char type = 0;
  uint64_t size = 0;
  uint64_t data_offset = 0;
  std::string data;  // with read_data
  uint64_t uid = 0;
  std::string linkname;
};

struct WalkOutcome {
  std::vector<Seen> entries;  // in archive order
  Error err;
  uint64_t offset = 0;  // the reader's offset at the end
};

struct ReadOptions {
  bool read_data = true;
  std::size_t chunk_size = 1024;
  int64_t chunk_capacity = 64;
  std::size_t data_chan_size = 16;
  int64_t slots = 4;
  int64_t walk_batch = 1;
};

// Walks an archive held in stream and records each member (the data is
// gathered on the process tasks).
inline WalkOutcome WalkArchive(ReaderForwardSeeker& stream, const ReadOptions& o = {}) {
  ChunkPool chunks(o.chunk_size, o.chunk_capacity);
  EntryPool entries(o.data_chan_size);
  readingFileContentsProcessor reading(o.chunk_size, &chunks);
  skippingFileContentsProcessor skipping;
  EntryReaderOptions ro;
  ro.entryDataChanSize = o.data_chan_size;
  ro.chunkSize = o.chunk_size;
  WalkOutcome out;
  std::mutex mu;
  {
    entryReaderImpl reader(&stream, o.read_data ? static_cast<fileContentsProcessor*>(&reading) : &skipping, &chunks,
                           &entries, ro);
    std::vector<Seen>* seen = &out.entries;
    out.err = Walk(
        reader,
        [&](Entry* e) {
          std::lock_guard<std::mutex> lock(mu);
          const HeaderPtr& h = e->GetHeader();
          seen->push_back(Seen{h->Name(), static_cast<char>(h->Type()), h->Size(), e->GetDataOffset(), "", h->UID(),
                               h->Linkname()});
        },
        [&](Entry* e) {
          std::string data;
          if (o.read_data && e->GetHeader()->Type() == '0') {
            while (ChunkRef c = e->GetNextDataChunk()) data.append(c->Data(), static_cast<std::size_t>(c->Length));
          }
          {
            std::lock_guard<std::mutex> lock(mu);
            for (Seen& s : *seen) {
              if (s.data_offset == e->GetDataOffset() && s.name == e->GetHeader()->Name()) s.data = data;
            }
          }
          e->Release();
        },
        o.slots, [&] {
          WalkOptions w;
          w.batch = o.walk_batch;
          return w;
        }());
    out.offset = reader.offset();
  }
  return out;
}

inline WalkOutcome WalkBytes(const std::string& archive, const ReadOptions& o = {}, std::size_t piece = SIZE_MAX) {
  StringSeeker s(archive, piece);
  return WalkArchive(s, o);
}

}  // namespace xoq::xoqarc::tartest

#endif  // XOQARC_ARCHIVE_FOR_TEST_H_
