// Record marking (RFC 5531): records on a TCP byte stream.
//
// Each fragment is preceded by a 4-byte big-endian mark: bit 31 says it is
// the last fragment of its record, the other 31 bits give its length. A
// record is the concatenation of its fragments' bodies.
//
// RecordReader assembles records from any byte source (a socket, a test
// script). It reads into receive buffers of kReceiveBufferSize bytes and
// hands record bodies on as views into them, so received bytes are copied
// only when a mark straddles the end of a buffer (at most 3 bytes). Buffers
// are never written again once handed out: views keep them alive.
#ifndef XOQCORE_NFS_WIRE_RPC_FRAMING_H_
#define XOQCORE_NFS_WIRE_RPC_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/wire/xdr_record.h"

namespace xoq::nfs {

constexpr std::size_t kReceiveBufferSize = 0x80400;  // 512 KiB plus 1 KiB
constexpr uint32_t kLastFragmentBit = 0x80000000u;

// Writes the 4-byte mark of a fragment of length len (< 2^31) to dst.
void PutRecordMark(char* dst, uint32_t len, bool last);
// Mark and body of a one-fragment record.
std::string FrameRecord(std::string_view body);

class RecordReader {
 public:
  // Reads at most room bytes into dst: the count read (at least 1), or the
  // failure (end of input is kErrEOF of common/os_error.h).
  using ReadFn = std::function<Result<std::size_t>(uint8_t* dst, std::size_t room)>;

  // max_record bounds a record (the sum of its fragments); a mark that would
  // take a record beyond it fails the reader before anything is buffered.
  // A record may also have at most max_record / 1024 fragments (at least
  // 16), so tiny fragments cannot make the list of views outgrow the data.
  explicit RecordReader(ReadFn read, std::size_t max_record = kMaxRecordSize,
                        std::size_t buffer_size = kReceiveBufferSize);

  struct Outcome {
    Record record;         // a non-empty record, when err is null
    Error err;             // the read failure or a malformed mark
    bool at_mark = false;  // err met while a mark was awaited
  };
  // The next record (records of zero bytes are skipped). After a failure
  // the reader must not be used again.
  Outcome Next();

  // Receive buffers taken so far (tests).
  std::size_t buffers_taken() const { return buffers_taken_; }

 private:
  void NewBuffer(std::size_t keep);
  Error Fill();  // one read into the room after the unconsumed bytes

  ReadFn read_;
  std::size_t max_record_;
  std::size_t buffer_size_;
  std::shared_ptr<uint8_t[]> buf_;
  std::size_t pos_ = 0;    // first unconsumed byte
  std::size_t avail_ = 0;  // unconsumed bytes from pos_
  std::size_t buffers_taken_ = 0;
};

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_WIRE_RPC_FRAMING_H_
