/*
 * Turns reads and writes on an open file into READ, WRITE and COMMIT calls. Both Read and ReadAt
 * go through one loop that repeats READ until the buffer is full, the file ends or a call fails,
 * with the reply data decoded in place. WriteAt sends one WRITE and notes the verifier of its
 * reply under the lock; Close takes that state, commits and compares verifiers, so it has to
 * follow the writes it is meant to cover. Successful replies also refresh the attributes held by
 * the file object.
 */
#include "pkgs/xoqcore/nfs/nfs_session.h"

#include <algorithm>
#include <span>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/nfs_commit.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "pkgs/xoqcore/nfs/nfs_status.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"

namespace xoq::nfs {
namespace {

// A server that keeps answering "no data, not the end" is not making
// progress; give up after this many such replies in a row.
constexpr int kMaxEmptyReads = 3;

// Wire counts are 32 bits wide. A longer request is cut to 4294967295 bytes, not wrapped, and ends
// as a short transfer that the caller continues.
uint32_t WireCount(std::size_t len) {
  return static_cast<uint32_t>(std::min<std::size_t>(len, UINT32_MAX));
}

// READ's result, read straight into the caller's buffer. A reply whose data
// would not fit the buffer or whose count differs from the data it carries
// is marked malformed rather than failing the call, so it can be reported
// as the I/O error it is (the server, not the connection, is at fault).
struct ReadReply final : Deserializable {
  // Must be set before the call: its size is the limit the reply data is checked against.
  std::span<uint8_t> buf;
  Nfsstat3 Status = 0;
  Post_Op_Attr File_Attributes;
  uint32_t Count = 0;
  bool Eof = false;
  uint32_t DataLength = 0;
  bool malformed = false;
  std::string ErrMsg;

  Error Unmarshal(XdrDecoder& dec) override {
    DecodeStatusRecord(dec, &Status, &ErrMsg, [&] {
      File_Attributes.Decode(dec);
      Count = dec.Uint32();
      Eof = dec.Bool();
      uint32_t n = dec.Uint32();
      if (!dec.ok()) return;
      // XDR pads opaque data to a multiple of four: n = 5 gives (5 + 3) & ~3 = 8. The sum is done
      // in size_t so that an n near the 32-bit limit does not wrap where size_t is wider.
      std::size_t padded = (static_cast<std::size_t>(n) + 3) & ~std::size_t{3};
      // Checked before any byte is copied, so an oversized or truncated reply leaves the buffer
      // untouched.
      if (n > buf.size() || padded > dec.Remaining()) {
        malformed = true;
        return;
      }
      if (!dec.DecodeFixedOpaqueToBuffer(buf, n).ok()) return;
      DataLength = n;
      if (Count != n) malformed = true;
    });
    return dec.err();
  }
};

}  // namespace

ReadOutcome ReadDataUntilEof(NfsFile& nf, int64_t offset, char* buf, std::size_t len) {
  ReadOutcome out;
  bool first = true;
  int empty_reads = 0;
  while (true) {
    std::size_t want = len - out.count;
    READ3args args;
    args.File = nf.fh();
    // Each round resumes right after the bytes already received, both in the file and in the
    // buffer.
    args.Offset = static_cast<uint64_t>(offset) + out.count;
    args.Count = WireCount(want);
    ReadReply res;
    res.buf = std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf) + out.count, want);
    if (Error err = nf.server()->Call(NFSPROC3_READ, args, &res)) {
      out.err = err;
      return out;
    }
    if (res.Status != NFS3_OK) {
      out.err = GenerateError(res.Status);
      return out;
    }
    nf.UpdateAttributes(res.File_Attributes);
    // The buffer may be larger than the clamped request, so fitting the buffer does not yet prove
    // that the server kept to the count asked for.
    if (res.malformed || res.Count > args.Count) {
      debuglog::Logf("READ of {} bytes at {} of {}: reply claims {} bytes and carries {}",
                     args.Count, args.Offset, nf.Path(), res.Count, res.DataLength);
      out.err = kErrIO;
      return out;
    }
    out.count += res.Count;
    // A zero len still sends one READ and returns here, with eof as the server reported it.
    if (res.Eof || out.count >= len) {
      // With len 100, a single reply of 60 bytes and Eof sets eof; replies of 40 and then 20 with
      // Eof leave it false, and the next read finds the end.
      if (first) out.eof = res.Eof;
      return out;
    }
    if (res.Count == 0 && ++empty_reads >= kMaxEmptyReads) {
      debuglog::Logf("READ at {} of {}: {} empty replies without end of file", args.Offset,
                     nf.Path(), empty_reads);
      out.err = kErrIO;
      return out;
    }
    if (res.Count != 0) empty_reads = 0;
    first = false;
  }
}

Result<std::size_t> NfsFileIOSession::ReadAt(char* buf, std::size_t len, int64_t offset) {
  if (!CanRead()) return kErrNotAllowed;
  ReadOutcome r = ReadDataUntilEof(*nf_, offset, buf, len);
  // The eof flag is dropped here: a count below len without an error is how the caller learns of
  // the end.
  return Result<std::size_t>(r.count, r.err);
}

Result<std::size_t> NfsFileIOSession::Read(char* buf, std::size_t len) {
  if (!CanRead()) return kErrNotAllowed;
  ReadOutcome r = ReadDataUntilEof(*nf_, read_offset_, buf, len);
  // Bytes received before a failure are in the buffer, so the position moves past them even when
  // an error is returned.
  read_offset_ += static_cast<int64_t>(r.count);
  if (r.err) return Result<std::size_t>(r.count, r.err);
  if (r.eof) return Result<std::size_t>(r.count, kErrEOF);
  return r.count;
}

Result<int64_t> NfsFileIOSession::SeekForward(int64_t count) {
  read_offset_ += count;
  auto attrs = nf_->Attrs();
  if (!attrs.ok()) return Result<int64_t>(read_offset_, attrs.err);
  auto size = static_cast<int64_t>(attrs.value->Size());
  // Landing exactly on the end counts as EOF too: from 90 in a file of 100 bytes, both 10 and 20
  // forward give 100 with kErrEOF.
  if (read_offset_ >= size) {
    read_offset_ = size;
    return Result<int64_t>(read_offset_, kErrEOF);
  }
  return read_offset_;
}

Result<std::size_t> NfsFileIOSession::WriteAt(const char* buf, std::size_t len, int64_t offset) {
  if (!CanWrite()) return kErrNotAllowed;
  WRITE3args args;
  args.File = nf_->fh();
  args.Offset = static_cast<uint64_t>(offset);
  args.Count = WireCount(len);
  args.Stable = UNSTABLE;
  args.Data = std::string_view(buf, args.Count);
  WRITE3res res;
  if (Error err = nf_->server()->Call(NFSPROC3_WRITE, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  nf_->UpdateAttributes(res.File_Wcc.After);
  if (res.Count > args.Count) {
    debuglog::Logf("WRITE of {} bytes at {} of {}: reply claims {} bytes", args.Count, args.Offset,
                   nf_->Path(), res.Count);
    return kErrIO;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first reply sets the verifier to compare with. Concurrent writes may finish in any
    // order, but one differing value is enough to mark the change.
    if (!written_) {
      written_ = true;
      verf_ = res.Verf;
    } else if (res.Verf != verf_) {
      verf_changed_ = true;
    }
  }
  return static_cast<std::size_t>(res.Count);
}

Error NfsFileIOSession::Close() {
  bool written;
  bool changed;
  uint64_t verf;
  {
    std::lock_guard<std::mutex> lock(mu_);
    written = written_;
    changed = verf_changed_;
    verf = verf_;
    // State is taken and cleared in one locked step, and the lock is released before the network
    // call. A second Close without new writes then sends nothing.
    written_ = false;
    verf_changed_ = false;
  }
  if (!written) return nullptr;
  COMMIT3args args;
  args.File = nf_->fh();
  COMMIT3res res;
  if (Error err = nf_->server()->Call(NFSPROC3_COMMIT, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  nf_->UpdateAttributes(res.File_Wcc.After);
  // Either sign suffices: two writes disagreed with each other, or the COMMIT disagrees with the
  // first write.
  if (changed || res.Verf != verf) {
    debuglog::Logf("write verifier of the server changed while writing {}: data may be lost",
                   nf_->Path());
    return kErrIO;
  }
  return nullptr;
}

}  // namespace xoq::nfs
