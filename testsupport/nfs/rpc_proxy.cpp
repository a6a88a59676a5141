/*
 * Forwards RPC records between NFS clients and one upstream server, answering or altering some on
 * the way. AcceptLoop pairs each accepted client with a fresh upstream connection and starts two
 * threads for it. ClientToUpstream parses calls and either batches them for the server or queues a
 * local reply in the shared Conn; UpstreamToClient sends server replies and queued ones, and is
 * the sole writer to the client, so records cannot interleave. mu_ guards the connection list and
 * the counters, Conn::mu the data passed between a pair's threads. Stop ends the acceptor first,
 * then waits until the last connection is gone.
 */
#include "testsupport/nfs/rpc_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::testsupport {
namespace {

constexpr uint32_t kNfsProgram = 100003;
constexpr uint32_t kNfsLogProc = 1024;
constexpr std::size_t kReadChunk = 1 << 20;

uint32_t Be32(const char* p) {
  uint32_t v;
  // Copied instead of cast, because p may be unaligned.
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

void PutBe32(std::string* out, uint32_t v) {
  v = htonl(v);
  out->append(reinterpret_cast<const char*>(&v), 4);
}

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A reader of an XDR message that never reads past its end.
struct Cursor {
  const std::string& s;
  std::size_t pos = 0;
  // Once false it stays false, so a caller can read several fields and check once afterwards.
  bool ok = true;
  uint32_t U32() {
    if (pos + 4 > s.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = Be32(s.data() + pos);
    pos += 4;
    return v;
  }
  std::string Opaque() {
    uint32_t n = U32();
    // XDR pads opaque data to a multiple of four: n = 5 takes 8 bytes. Widening n first keeps the
    // addition from wrapping at 32 bits where size_t is wider.
    std::size_t padded = (static_cast<std::size_t>(n) + 3) & ~std::size_t{3};
    if (!ok || pos + padded > s.size()) {
      ok = false;
      return {};
    }
    std::string v = s.substr(pos, n);
    pos += padded;
    return v;
  }
};

// Splits a byte stream into RPC records (RFC 5531 record marking).
class RecordSplitter {
 public:
  // Feeds bytes; calls fn(record) for each record completed.
  template <class Fn>
  bool Feed(const char* data, std::size_t n, Fn&& fn) {
    // Input may be cut anywhere, even inside a mark, so all progress lives in the fields and
    // carries over to the next Feed. False means an oversized record; both callers then drop the
    // connection.
    while (n > 0) {
      if (header_have_ < 4) {
        std::size_t take = std::min<std::size_t>(4 - header_have_, n);
        std::memcpy(header_ + header_have_, data, take);
        header_have_ += take;
        data += take;
        n -= take;
        if (header_have_ < 4) return true;
        uint32_t mark = Be32(header_);
        // The top bit marks the last fragment and the other 31 give its length: 0x80000028 is a
        // final fragment of 40 bytes.
        last_ = (mark & 0x80000000u) != 0;
        frag_left_ = mark & 0x7fffffffu;
        // Checked before the reserve, so a bogus length cannot request up to 2 GiB. The limit of
        // 256 MiB covers all fragments of the record together.
        if (cur_.size() + frag_left_ > (256u << 20)) return false;
        cur_.reserve(cur_.size() + frag_left_);
      }
      std::size_t take = std::min<std::size_t>(frag_left_, n);
      cur_.append(data, take);
      data += take;
      n -= take;
      frag_left_ -= take;
      // Reached even when no bytes were left to take, so an empty final fragment completes its
      // record at once.
      if (frag_left_ == 0) {
        header_have_ = 0;
        if (last_) {
          fn(cur_);
          cur_.clear();
        }
      }
    }
    return true;
  }

 private:
  char header_[4];
  // Stays at 4 while a fragment's body is being read; 0 means that a new mark is due.
  std::size_t header_have_ = 0;
  std::size_t frag_left_ = 0;
  bool last_ = false;
  std::string cur_;
};

void AppendRecord(std::string* out, const std::string& body) {
  PutBe32(out, 0x80000000u | static_cast<uint32_t>(body.size()));
  out->append(body);
}

std::string LocalAddr(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "";
  char buf[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof(buf));
  return buf;
}

// Takes a numeric IPv4 address, not a host name. On success the caller owns the descriptor.
Result<int> Dial(const std::string& host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NewSyscallError("socket", errno);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    ::close(fd);
    return Errorf("bad address {}", host);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    // Saved because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return NewSyscallError("connect", e);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// The accepted reply to an NFSLOG call: status 0 and a server version.
std::string NfsLogReply(uint32_t xid) {
  // Eight words, 32 bytes, without a record mark; UpstreamToClient adds the mark when it sends the
  // reply.
  std::string r;
  PutBe32(&r, xid);
  PutBe32(&r, 1);  // REPLY
  PutBe32(&r, 0);  // MSG_ACCEPTED
  PutBe32(&r, 0);  // verifier AUTH_NULL
  PutBe32(&r, 0);
  PutBe32(&r, 0);  // SUCCESS
  PutBe32(&r, 0);  // NFS3_OK
  PutBe32(&r, 1);  // the server's own version number
  return r;
}

}  // namespace

// Shared by a connection's two threads through shared_ptr. The client side fills local_replies and
// pending, the upstream side empties them.
struct RpcProxy::Conn {
  int client = -1;
  int upstream = -1;
  int wake = -1;  // eventfd: local replies are waiting
  bool answer_nfslog = true;
  std::string local_addr;
  std::mutex mu;  // guards the two fields below
  std::deque<std::string> local_replies;
  std::vector<std::pair<uint32_t, RpcCallInfo>> pending;  // xid -> call, for rewrites
  int threads_left = 2;  // guarded by the proxy's mu_; the last one closes
};

bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *host = text.substr(0, colon);
  int p = std::atoi(text.c_str() + colon + 1);
  if (p < 0 || p > 65535) return false;
  *port = static_cast<uint16_t>(p);
  return true;
}

Result<std::unique_ptr<RpcProxy>> RpcProxy::Start(Options options) {
  std::unique_ptr<RpcProxy> p(new RpcProxy(std::move(options)));
  p->forwarded_.assign(64, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NewSyscallError("socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(p->opts_.listen_port);
  if (inet_pton(AF_INET, p->opts_.listen_addr.c_str(), &sa.sin_addr) != 1) {
    ::close(fd);
    return Errorf("bad listen address {}", p->opts_.listen_addr);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(fd, 1024) != 0) {
    int e = errno;
    ::close(fd);
    return NewSyscallError("bind", e);
  }
  socklen_t len = sizeof(sa);
  // With listen_port 0 the kernel picks the port, so the real one is read back here.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  p->listen_fd_ = fd;
  p->port_ = ntohs(sa.sin_port);
  // The thread keeps the object's address, which does not change when the unique_ptr is moved to
  // the caller. Stop, run by the destructor at the latest, joins it.
  RpcProxy* raw = p.get();
  p->acceptor_ = std::thread([raw] { raw->AcceptLoop(); });
  return p;
}

RpcProxy::~RpcProxy() { Stop(); }

void RpcProxy::Stop() {
  // A second call, such as the destructor's after an explicit Stop, does nothing.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After the join no connection can be added. The listening descriptor is closed only then, so
  // its number cannot be reused while accept4 still works on it.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::unique_lock<std::mutex> lock(mu_);
  for (auto& c : conns_) {
    ::shutdown(c->client, SHUT_RDWR);
    ::shutdown(c->upstream, SHUT_RDWR);
    // Wakes an UpstreamToClient that sleeps in poll; it then sees stopping_ and leaves.
    uint64_t one = 1;
    (void)!::write(c->wake, &one, sizeof(one));
  }
  // The threads are detached, so an empty conns_ stands in for joining them. The wait releases
  // mu_, which ThreadDone needs.
  threads_done_.wait(lock, [&] { return conns_.empty(); });
}

// The last of a connection's two threads closes it and forgets it.
void RpcProxy::ThreadDone(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first thread to finish closes nothing: the other may still use the descriptors, whose
  // numbers could otherwise be reused under it.
  if (--c->threads_left > 0) return;
  ::close(c->client);
  ::close(c->upstream);
  ::close(c->wake);
  conns_.erase(std::find(conns_.begin(), conns_.end(), c));
  threads_done_.notify_all();
}

std::vector<NfsLogCall> RpcProxy::NfsLogCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return nfslog_calls_;
}

uint64_t RpcProxy::ForwardedCalls(uint32_t proc) const {
  std::lock_guard<std::mutex> lock(mu_);
  return proc < forwarded_.size() ? forwarded_[proc] : 0;
}

void RpcProxy::AcceptLoop() {
  while (!stopping_.load()) {
    int cfd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) {
      // One interrupted or aborted accept does not end the proxy. The shutdown in Stop yields a
      // different error, which ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto up = Dial(opts_.upstream_addr, opts_.upstream_port);
    if (!up.ok()) {
      ::close(cfd);
      continue;
    }
    auto c = std::make_shared<Conn>();
    c->client = cfd;
    c->upstream = up.value;
    c->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c->local_addr = LocalAddr(cfd);
    // Decided once per connection; without a predicate the proxy answers.
    c->answer_nfslog = !opts_.answer_nfslog || opts_.answer_nfslog(c->local_addr);
    // Held until both threads are started, so ThreadDone cannot remove the connection before its
    // second thread exists.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_.load()) {
      ::close(c->client);
      ::close(c->upstream);
      ::close(c->wake);
      return;
    }
    conns_.push_back(c);
    std::thread([this, c] {
      ClientToUpstream(c);
      ThreadDone(c);
    }).detach();
    std::thread([this, c] {
      UpstreamToClient(c);
      ThreadDone(c);
    }).detach();
  }
}

void RpcProxy::ClientToUpstream(const std::shared_ptr<Conn>& c) {
  std::string buf(kReadChunk, '\0');
  std::string out;
  RecordSplitter split;
  bool hooks = static_cast<bool>(opts_.rewrite_reply) || static_cast<bool>(opts_.intercept_call);
  while (true) {
    ssize_t n = ::recv(c->client, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // The client has finished or failed. The half-close below passes that on, while replies still
    // under way can reach the client; once the server closes too, the other thread ends.
    if (n <= 0) break;
    out.clear();
    bool local = false;
    bool ok = split.Feed(buf.data(), static_cast<std::size_t>(n), [&](const std::string& rec) {
      Cursor cur{rec};
      RpcCallInfo call;
      call.xid = cur.U32();
      uint32_t mtype = cur.U32();
      cur.U32();  // rpcvers
      call.prog = cur.U32();
      call.vers = cur.U32();
      call.proc = cur.U32();
      // Anything that is not a call (type 0), or is shorter than the six words read here, 24
      // bytes, is forwarded untouched.
      if (!cur.ok || mtype != 0) {
        AppendRecord(&out, rec);
        return;
      }
      if (call.prog == kNfsProgram && call.proc == kNfsLogProc && c->answer_nfslog) {
        NfsLogCall log;
        log.cred_flavor = static_cast<int32_t>(cur.U32());
        std::string cred = cur.Opaque();
        cur.U32();  // verifier flavour
        cur.Opaque();
        log.version = cur.Opaque();
        log.tool_id = cur.U32();
        log.nfs_vers = cur.Opaque();
        log.local_addr = c->local_addr;
        // Flavour 1 is AUTH_SYS, whose body holds a stamp, the machine name, uid, gid and the
        // group list. Other flavours leave the ids at 0.
        if (log.cred_flavor == 1) {
          Cursor cc{cred};
          cc.U32();  // stamp
          cc.Opaque();
          log.uid = cc.U32();
          log.gid = cc.U32();
          uint32_t ngids = cc.U32();
          for (uint32_t i = 0; i < ngids && cc.ok && i < 64; ++i) log.gids.push_back(cc.U32());
        }
        {
          // Held during the append too, so that lines from different connections do not mix. It is
          // released before c->mu is taken; the two locks are not nested.
          std::lock_guard<std::mutex> lock(mu_);
          nfslog_calls_.push_back(log);
          if (!opts_.nfslog_path.empty()) {
            if (FILE* f = std::fopen(opts_.nfslog_path.c_str(), "a")) {
              std::fprintf(f, "local=%s version=%s toolid=%u nfsvers=%s uid=%u gid=%u\n",
                           log.local_addr.c_str(), log.version.c_str(), log.tool_id,
                           log.nfs_vers.c_str(), log.uid, log.gid);
              std::fclose(f);
            }
          }
        }
        std::lock_guard<std::mutex> lock(c->mu);
        c->local_replies.push_back(NfsLogReply(call.xid));
        local = true;
        return;
      }
      if (hooks) {
        // Runs before the bookkeeping below, so a call answered here is neither counted as
        // forwarded nor left in pending.
        if (opts_.intercept_call) {
          auto reply = opts_.intercept_call(call, rec);
          if (reply) {
            std::lock_guard<std::mutex> lock(c->mu);
            c->local_replies.push_back(std::move(*reply));
            local = true;
            return;
          }
        }
        if (opts_.rewrite_reply) {
          // Recorded before the batch is written upstream, so the reply cannot arrive ahead of its
          // entry.
          std::lock_guard<std::mutex> lock(c->mu);
          c->pending.emplace_back(call.xid, call);
        }
      }
      if (call.prog == kNfsProgram && call.proc < 64) {
        std::lock_guard<std::mutex> lock(mu_);
        ++forwarded_[call.proc];
      }
      AppendRecord(&out, rec);
    });
    if (!ok) break;
    if (!out.empty() && !WriteAll(c->upstream, out.data(), out.size())) break;
    // One wake-up serves all local replies queued during this read.
    if (local) {
      uint64_t one = 1;
      (void)!::write(c->wake, &one, sizeof(one));
    }
  }
  ::shutdown(c->upstream, SHUT_WR);
}

void RpcProxy::UpstreamToClient(const std::shared_ptr<Conn>& c) {
  std::string buf(kReadChunk, '\0');
  std::string out;
  RecordSplitter split;
  while (true) {
    // The poll has no timeout, so a quiet server would hold back local replies if wake were not
    // watched too.
    pollfd fds[2] = {{c->upstream, POLLIN, 0}, {c->wake, POLLIN, 0}};
    int pr = ::poll(fds, 2, -1);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0 || stopping_.load()) break;
    out.clear();
    // Tests for any event, not just POLLIN, so that a hang-up or error also reaches recv and ends
    // the loop.
    if (fds[0].revents != 0) {
      ssize_t n = ::recv(c->upstream, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bool ok = split.Feed(buf.data(), static_cast<std::size_t>(n), [&](const std::string& rec) {
        if (opts_.rewrite_reply && rec.size() >= 4) {
          uint32_t xid = Be32(rec.data());
          std::optional<RpcCallInfo> call;
          {
            std::lock_guard<std::mutex> lock(c->mu);
            // Matches the reply to its call by xid, oldest entry first. A reply without an entry
            // goes out unchanged.
            for (auto it = c->pending.begin(); it != c->pending.end(); ++it) {
              if (it->first == xid) {
                call = it->second;
                c->pending.erase(it);
                break;
              }
            }
          }
          if (call) {
            std::string copy = rec;
            opts_.rewrite_reply(*call, &copy);
            AppendRecord(&out, copy);
            return;
          }
        }
        AppendRecord(&out, rec);
      });
      if (!ok) break;
    }
    // Local replies go out between whole records only.
    if (fds[1].revents != 0) {
      uint64_t v;
      (void)!::read(c->wake, &v, sizeof(v));
    }
    {
      std::lock_guard<std::mutex> lock(c->mu);
      while (!c->local_replies.empty()) {
        AppendRecord(&out, c->local_replies.front());
        c->local_replies.pop_front();
      }
    }
    if (!out.empty() && !WriteAll(c->client, out.data(), out.size())) break;
  }
  ::shutdown(c->client, SHUT_RDWR);
}

Error RegisterWithPortmapper(uint32_t prog, uint32_t vers, uint16_t port) {
  // Each request uses a connection of its own. The message is 14 words, 56 bytes, ending in
  // program, version, protocol (6 is TCP) and port.
  auto call = [&](uint32_t xid, uint32_t proc, uint32_t p) -> Error {
    auto fd = Dial("127.0.0.1", 111);
    if (!fd.ok()) return fd.err;
    std::string msg;
    PutBe32(&msg, xid);
    PutBe32(&msg, 0);  // CALL
    PutBe32(&msg, 2);
    PutBe32(&msg, 100000);
    PutBe32(&msg, 2);
    PutBe32(&msg, proc);
    for (int i = 0; i < 4; ++i) PutBe32(&msg, 0);  // AUTH_NULL credential and verifier
    PutBe32(&msg, prog);
    PutBe32(&msg, vers);
    PutBe32(&msg, 6);
    PutBe32(&msg, p);
    std::string framed;
    AppendRecord(&framed, msg);
    Error err;
    if (!WriteAll(fd.value, framed.data(), framed.size())) {
      err = NewSyscallError("send", errno);
    } else {
      char reply[64];
      std::size_t have = 0;
      // A full reply is the 4-byte mark plus seven words, 32 bytes, so the boolean result sits at
      // offset 28. An early end counts as a refusal.
      while (have < 32) {
        ssize_t n = ::recv(fd.value, reply + have, sizeof(reply) - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      // mark, xid, REPLY, ACCEPTED, verf(2), SUCCESS, bool
      if (have < 32 || Be32(reply + 28) != 1) {
        err = Errorf("portmapper refused procedure {} for program {}", proc, prog);
      }
    }
    ::close(fd.value);
    return err;
  };
  (void)call(1, 2, 0);  // UNSET; failing means nothing was registered
  // SET refuses a program and version already mapped, hence the UNSET before it.
  return call(2, 1, port);
}

}  // namespace xoq::testsupport
