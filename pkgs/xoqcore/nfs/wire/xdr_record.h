// A received (or assembled) record: the bytes of one RPC message.
//
// A record is a chain of views, each a piece of some buffer that the view
// keeps alive through its owner. The transport hands record bodies on as
// views into its receive buffers so that the bytes are never copied before
// they are decoded (READ data go from the receive buffer straight into the
// caller's buffer). A view without an owner borrows memory that the maker
// of the record keeps alive for as long as the record is used.
#ifndef XOQCORE_NFS_WIRE_XDR_RECORD_H_
#define XOQCORE_NFS_WIRE_XDR_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xoq::nfs {

// The largest record the suite sends or accepts. READ replies can carry the
// server's rtmax (64 MiB on the servers we meet) plus their headers; anything
// far beyond that is a broken or hostile peer, and is refused before a byte
// of it is buffered.
constexpr std::size_t kMaxRecordSize = 128u << 20;

struct RecordView {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> owner;  // keeps data alive; may be null
};

class Record {
 public:
  Record() = default;
  Record(Record&&) noexcept = default;
  Record& operator=(Record&&) noexcept = default;
  Record(const Record&) = default;
  Record& operator=(const Record&) = default;

  // A record that owns a copy of bytes.
  static Record Copy(std::string_view bytes);
  // A record over bytes the caller keeps alive while the record is used.
  static Record Borrow(std::string_view bytes);

  // Adds a view at the end. Empty views are ignored.
  void Append(RecordView view);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t view_count() const { return count_; }
  // REQUIRES: i < view_count().
  const RecordView& view(std::size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }

  // The bytes of the record, copied into one string (tests, proxies).
  std::string ToString() const;

 private:
  // Nearly every record is a single view: keep it inline.
  RecordView first_;
  std::vector<RecordView> rest_;
  std::size_t count_ = 0;
  std::size_t size_ = 0;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_XDR_RECORD_H_
