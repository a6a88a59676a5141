/*
 * Turns an NFS directory listing into batches of file objects. NfsReadDirIter::Next asks for one
 * reply when its buffer is used up, NfsServer::ReadDir picks the call kind, and the two reply
 * functions check the entry names and advance the caller's cookie and verifier. The iterator keeps
 * that pair between calls, since the server needs it to go on from the right place. A non-null
 * handle_ marks the walk as open: it is dropped when the last entry of the final reply is handed
 * out, or by Close.
 */
#include "pkgs/xoqcore/nfs/nfs_dir_iter.h"

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/nfs_attrs.h"
#include "pkgs/xoqcore/nfs/nfs_status.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"

namespace xoq::nfs {
namespace {

// A server that keeps answering from the same cookie without reaching the
// end would keep a walk busy forever.
constexpr int kMaxStalledReplies = 3;

bool IsDotOrDotDot(const std::string& name) { return name == "." || name == ".."; }

// A name no directory can hold: it would make a program act on another
// path than the one listed.
bool IsBadName(const std::string& name) {
  return name.empty() || name.find('/') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// Wraps kErrIO, so callers can test for it with Is() while the text still names the directory and
// the entry.
Error BadNameError(const NfsFile& dir, const std::string& name) {
  return Errorf("reading directory \"{}\": the server sent the invalid entry name {:?}: {}",
                dir.Path(), name, Wrap(kErrIO));
}

// A null result means dir is a directory. If its kind cannot be found out, that error is passed on
// instead of kErrNotDirectory.
Error NotADirectory(NfsFile& dir) {
  auto kind = dir.KindOrError();
  if (!kind.ok()) return kind.err;
  if (kind.value != XOQType::kDirectory) return kErrNotDirectory;
  return nullptr;
}

}  // namespace

Result<DirReply> ReadDirReply(NfsFile& dir, uint64_t* cookie, uint64_t* verf) {
  if (Error err = NotADirectory(dir)) return err;
  READDIR3args args;
  args.Dir = dir.fh();
  args.Cookie = *cookie;
  args.Cookieverf = *verf;
  args.Count = kDirReplyBytes;
  READDIR3res res;
  if (Error err = dir.server()->Call(NFSPROC3_READDIR, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  DirReply out;
  out.entries.reserve(res.Reply.Entries.size());
  for (auto& e : res.Reply.Entries) {
    // The cookie moves past skipped entries too. Otherwise a reply holding just "." and ".." would
    // look like one without progress, and the next call would ask for it again.
    if (IsDotOrDotDot(e.Name)) {
      *cookie = e.Cookie;
      continue;
    }
    // One bad name rejects the whole reply, including the good entries already collected from it.
    if (IsBadName(e.Name)) return BadNameError(dir, e.Name);
    *cookie = e.Cookie;
    out.entries.push_back(FileInfo{std::move(e.Name), Nfs_Fh3{}, ZeroAttributes()});
  }
  *verf = res.Cookieverf;
  out.eof = res.Reply.Eof;
  return out;
}

Result<DirReply> ReadDirPlusReply(NfsFile& dir, uint64_t* cookie, uint64_t* verf) {
  if (Error err = NotADirectory(dir)) return err;
  READDIRPLUS3args args;
  args.Dir = dir.fh();
  args.Cookie = *cookie;
  args.Cookieverf = *verf;
  args.Dircount = kDirReplyBytes;
  args.Maxcount = kDirReplyBytes;
  READDIRPLUS3res res;
  if (Error err = dir.server()->Call(NFSPROC3_READDIRPLUS, args, &res)) return err;
  if (res.Status != NFS3_OK) return GenerateError(res.Status);
  bool cache = dir.server()->cache_attrs();
  DirReply out;
  out.entries.reserve(res.Reply.Entries.size());
  for (auto& e : res.Reply.Entries) {
    if (IsDotOrDotDot(e.Name)) {
      *cookie = e.Cookie;
      continue;
    }
    if (IsBadName(e.Name)) return BadNameError(dir, e.Name);
    FileInfo fi;
    // An empty handle names nothing the server could act on.
    if (e.Name_Handle.HasHandle && !e.Name_Handle.Handle.Opaque.empty()) {
      fi.fh = std::move(e.Name_Handle.Handle);
    } else {
      // This costs an extra LOOKUP call, and its failure fails the whole reply. It needs e.Name
      // intact, so the name is moved out further down.
      auto found = dir.Lookup(e.Name);
      if (!found.ok()) return found.err;
      fi.fh = static_cast<NfsFile&>(*found.value).fh();
    }
    if (e.Name_Attributes.HasAttr && cache) fi.fa = ConvertFattr3(e.Name_Attributes.Attributes);
    fi.name = std::move(e.Name);
    out.entries.push_back(std::move(fi));
    *cookie = e.Cookie;
  }
  *verf = res.Cookieverf;
  out.eof = res.Reply.Eof;
  return out;
}

Result<DirReply> NfsServer::ReadDir(NfsFile& dir, uint64_t* cookie, uint64_t* verf) {
  return readdirplus_ ? ReadDirPlusReply(dir, cookie, verf) : ReadDirReply(dir, cookie, verf);
}

void NfsReadDirIter::Close() {
  cookie_ = 0;
  cookie_verf_ = 0;
  handle_ = nullptr;
  entries_.clear();
  next_ = 0;
}

DirBatch NfsReadDirIter::Next(int n) {
  DirBatch batch;
  if (!handle_) return batch;
  if (next_ >= entries_.size()) {
    if (eof_) Panic("Trying to read from file after read everything");
    uint64_t before = cookie_;
    auto reply = handle_->server()->ReadDir(*handle_, &cookie_, &cookie_verf_);
    if (!reply.ok()) {
      batch.err = reply.err;
      return batch;
    }
    entries_ = std::move(reply.value.entries);
    next_ = 0;
    eof_ = reply.value.eof;
    // A reply may be empty and still be fine if the cookie moved or the end was reached. With the
    // cookie stuck at 0, the first two replies are handed out as they are and the third gives the
    // error.
    if (!eof_ && cookie_ == before) {
      if (++stalled_ >= kMaxStalledReplies) {
        debuglog::Logf("directory {}: {} replies without progress from cookie {}",
                       handle_->Path(), stalled_, cookie_);
        entries_.clear();
        batch.err = Errorf("reading directory \"{}\": the server makes no progress: {}",
                           handle_->Path(), Wrap(kErrIO));
        return batch;
      }
    } else {
      stalled_ = 0;
    }
  }
  // A negative n counts as 0. With 300 entries buffered and n = 128, successive calls take 128,
  // 128 and 44; the last is not topped up from the next reply.
  std::size_t take = std::min(entries_.size() - next_, static_cast<std::size_t>(std::max(n, 0)));
  batch.files.reserve(take);
  const auto& server = handle_->server();
  for (std::size_t i = 0; i < take; ++i) {
    FileInfo& fi = entries_[next_ + i];
    auto f = NewFile(fi.name, std::move(fi.fh), server, std::move(fi.fa), handle_);
    if (!f.ok()) {
      // A file that cannot be built is reported beside the batch and does not stop it, so files
      // can be shorter than take.
      batch.entry_errors.push_back(f.err);
      continue;
    }
    batch.files.push_back(std::move(f.value));
  }
  next_ += take;
  if (next_ >= entries_.size()) {
    entries_.clear();
    next_ = 0;
    // Dropping the handle here makes HasNext false right after the last batch, so callers need no
    // extra empty call to learn of the end.
    if (eof_) {
      cookie_ = 0;
      cookie_verf_ = 0;
      handle_ = nullptr;
    }
  }
  return batch;
}

}  // namespace xoq::nfs
