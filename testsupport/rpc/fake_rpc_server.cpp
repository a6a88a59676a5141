/*
 * Runs a TCP listener on loopback whose accept loop starts one reader per connection; the reader
 * cuts the stream into records, decodes the call header and runs the handler before it takes the
 * next record. Replies made inside that handler on the same connection collect in Conn::held until
 * the socket runs dry, while the other sends go straight out through SendRaw. The lock mu_ guards
 * the connection map and the call log, and a connection's write_mu guards its descriptor and held
 * bytes. Where both are held, mu_ is taken first. Readers close their own sockets; other threads
 * just shut them down.
 */
#include "testsupport/rpc/fake_rpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/nfs/wire/rpc_framing.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"
#include "pkgs/xoqcore/nfs/wire/xdr_decoder.h"
#include "pkgs/xoqcore/nfs/wire/xdr_encoder.h"

namespace xoq::testsupport {

std::string EncodeReplyBody(uint32_t xid, const nfs::Serializable& result) {
  std::string body;
  nfs::XdrEncoder enc(&body);
  nfs::EncodeAcceptedReply(enc, xid, &result);
  return body;
}

FakeRpcServer::FakeRpcServer(Handler handler, bool ipv6) : handler_(std::move(handler)) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Every early return leaves listen_fd_ at -1, which is what ok() tests.
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  if (rc < 0 || listen(fd, 128) < 0) {
    close(fd);
    return;
  }
  // The address was bound with port 0, so the system picked the port and it has to be read back
  // here.
  sockaddr_storage got{};
  socklen_t len = sizeof(got);
  getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len);
  port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  // Set before the accept thread starts, because AcceptLoop reads it without a lock. Add comes
  // before StartService for a similar reason: Wait must not see a zero count while a thread is
  // still on its way.
  listen_fd_ = fd;
  threads_.Add(1);
  StartService([this] { AcceptLoop(); });
}

FakeRpcServer::~FakeRpcServer() {
  stopping_.store(true);
  // On Linux this makes a blocked accept4 fail, which ends AcceptLoop. The descriptor itself is
  // closed after Wait, so its number cannot be reused while the loop may still pass it to accept4.
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, c] : conns_) {
      std::lock_guard<std::mutex> wl(c->write_mu);
      if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    }
  }
  threads_.Wait();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void FakeRpcServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    if (stopping_.load()) {
      close(fd);
      break;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    int id;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // fetch_add returns the old value, so the first connection gets id 0.
      id = accepted_.fetch_add(1);
      conns_[id] = conn;
    }
    // Counted while the accept loop still holds its own count, so the total cannot touch zero
    // between the two.
    threads_.Add(1);
    StartService([this, id, conn] { ReadLoop(id, conn); });
  }
  threads_.Done();
}

namespace {
// The connection whose reader runs on this thread, if any.
thread_local int tl_reader_conn = -1;
// Ids start at 0 in every server, so Reply must match the server as well as the id: a handler of
// one server may reply through another whose connection 0 is a different socket.
thread_local const void* tl_reader_server = nullptr;
thread_local void* tl_reader_conn_ptr = nullptr;
}  // namespace

void FakeRpcServer::ReadLoop(int id, std::shared_ptr<Conn> conn) {
  tl_reader_conn = id;
  tl_reader_server = this;
  tl_reader_conn_ptr = conn.get();
  int fd = conn->fd;
  // The first recv does not block. When it finds nothing, the held replies are sent and the next
  // recv blocks. Blocking without that flush could hang both sides, as the peer may be waiting for
  // a held reply before it sends more.
  nfs::RecordReader reader([this, fd, &conn](uint8_t* dst, std::size_t room) -> Result<std::size_t> {
    for (bool flushed = false;;) {
      ssize_t n = recv(fd, dst, room, flushed ? 0 : MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return kErrEOF;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Nothing more to read for now: send what the handler held back.
        FlushHeld(*conn);
        flushed = true;
        continue;
      }
      if (errno != EINTR) return NewSyscallError("read", errno);
    }
  });
  for (;;) {
    nfs::RecordReader::Outcome out = reader.Next();
    if (out.err) break;
    nfs::XdrDecoder dec(out.record);
    Call call;
    call.conn = id;
    if (nfs::DecodeCallHeader(dec, &call.header)) continue;  // not a call: ignored
    std::string all = out.record.ToString();
    // Remaining() counts the bytes after the header, so the arguments are the tail of the record:
    // with 100 bytes and 60 remaining, substr starts at 40.
    call.args = all.substr(all.size() - dec.Remaining());
    if (log_calls_.load()) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(call);
    }
    // Raised after the log entry is stored, so with logging on, a test that sees calls() reach 3
    // finds at least 3 entries in ReceivedCalls().
    calls_.fetch_add(1);
    handler_(*this, call);
  }
  // The stream can end without a dry read before it, which leaves replies held; a peer that closed
  // just its sending side can still receive them.
  FlushHeld(*conn);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Erased first, so that Find stops handing the connection out. A sender that already has the
    // pointer then sees fd -1 under write_mu, not a number that the system may have given to
    // another socket.
    conns_.erase(id);
  }
  {
    std::lock_guard<std::mutex> wl(conn->write_mu);
    close(conn->fd);
    conn->fd = -1;
  }
  tl_reader_conn = -1;
  tl_reader_server = nullptr;
  tl_reader_conn_ptr = nullptr;
  threads_.Done();
}

// The caller holds write_mu. send may take part of the bytes, hence the loop; on failure some may
// already be out. MSG_NOSIGNAL turns a SIGPIPE into an error return.
bool FakeRpcServer::WriteLocked(Conn& c, std::string_view bytes) {
  if (c.fd < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void FakeRpcServer::FlushHeld(Conn& c) {
  std::lock_guard<std::mutex> wl(c.write_mu);
  if (c.held.empty()) return;
  WriteLocked(c, c.held);
  c.held.clear();
}

std::shared_ptr<FakeRpcServer::Conn> FakeRpcServer::Find(int conn) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(conn);
  if (it == conns_.end()) return nullptr;
  return it->second;
}

bool FakeRpcServer::SendRaw(int conn, std::string_view bytes) {
  std::shared_ptr<Conn> c = Find(conn);
  if (!c) return false;
  std::lock_guard<std::mutex> wl(c->write_mu);
  // Held replies go first, so bytes leave in the order in which the handler produced them.
  if (!c->held.empty()) {
    WriteLocked(*c, c->held);
    c->held.clear();
  }
  return WriteLocked(*c, bytes);
}

// Sizes beyond the body are clipped: a 10-byte body with {4, 4} goes out as 4, 4 and 2, and with
// {4, 20} as 4 and 6. The fragments are joined and sent in one SendRaw, so no other sender's bytes
// get between them.
bool FakeRpcServer::SendRecord(int conn, std::string_view body,
                               const std::vector<std::size_t>& fragments) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t f : fragments) {
    if (pos + f > body.size()) f = body.size() - pos;
    char mark[4];
    bool last = pos + f == body.size();
    nfs::PutRecordMark(mark, static_cast<uint32_t>(f), last);
    out.append(mark, 4);
    out.append(body.substr(pos, f));
    pos += f;
    if (last) return SendRaw(conn, out);
  }
  char mark[4];
  nfs::PutRecordMark(mark, static_cast<uint32_t>(body.size() - pos), true);
  out.append(mark, 4);
  out.append(body.substr(pos));
  return SendRaw(conn, out);
}

bool FakeRpcServer::Reply(int conn, uint32_t xid, const nfs::Serializable& result) {
  if (tl_reader_server != this || tl_reader_conn != conn) {
    return SendRecord(conn, EncodeReplyBody(xid, result));
  }
  // The reader's own connection: no look-up (and no lock shared with the
  // other connections).
  Conn* c = static_cast<Conn*>(tl_reader_conn_ptr);
  std::lock_guard<std::mutex> wl(c->write_mu);
  if (c->fd < 0) return false;
  // The body is encoded straight into held behind a blank mark, which is filled in once the length
  // is known: at 32 and a final size of 64 give 64 - 32 - 4 = 28. An offset is kept because
  // appending may move the buffer. True here means queued, not yet written.
  std::size_t at = c->held.size();
  c->held.append(nfs::kRecordMarkSize, '\0');
  nfs::XdrEncoder enc(&c->held);
  nfs::EncodeAcceptedReply(enc, xid, &result);
  nfs::PutRecordMark(c->held.data() + at, static_cast<uint32_t>(c->held.size() - at - 4), true);
  return true;
}

bool FakeRpcServer::ReplyAcceptStatus(int conn, uint32_t xid, uint32_t accept_stat) {
  std::string body;
  nfs::XdrEncoder enc(&body);
  nfs::EncodeAcceptedStatus(enc, xid, accept_stat, 3, 3);
  return SendRecord(conn, body);
}

bool FakeRpcServer::ReplyDenied(int conn, uint32_t xid, uint32_t reject_stat) {
  std::string body;
  nfs::XdrEncoder enc(&body);
  nfs::EncodeDeniedReply(enc, xid, reject_stat, 2, 2);
  return SendRecord(conn, body);
}

void FakeRpcServer::CloseConnection(int conn) {
  std::shared_ptr<Conn> c = Find(conn);
  if (!c) return;
  std::lock_guard<std::mutex> wl(c->write_mu);
  if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
}

void FakeRpcServer::ResetConnection(int conn) {
  std::shared_ptr<Conn> c = Find(conn);
  if (!c) return;
  std::lock_guard<std::mutex> wl(c->write_mu);
  if (c->fd < 0) return;
  linger l{1, 0};
  setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  // Shutting down the read side wakes the reader, which closes the socket
  // with the zero linger set: the peer sees a reset.
  shutdown(c->fd, SHUT_RD);
}

std::vector<FakeRpcServer::Call> FakeRpcServer::ReceivedCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

// A connection that was shut down still counts until its reader has erased it.
int FakeRpcServer::OpenConnections() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(conns_.size());
}

}  // namespace xoq::testsupport
