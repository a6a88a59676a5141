#include "pkgs/xoqcore/nfs/rpc/rpc_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_dial.h"
#include "pkgs/xoqcore/nfs/wire/rpc_framing.h"

namespace xoq::nfs {

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The deadline expiry of a read: no message is written for it.
const Error kErrReadDeadline = NewError("read: i/o timeout");
const Error kErrWriteDeadline = NewError("write: i/o timeout");

}  // namespace

TcpConnection::TcpConnection(const ConnectionEnv* env)
    : env_(env), signal_(std::make_shared<FailureSignal>()) {}

TcpConnection::~TcpConnection() { Close(); }

Result<std::shared_ptr<FailureSignal>> TcpConnection::Send(std::string* record) {
  std::unique_lock<std::mutex> lock(mu_);
  if (env_->closed->load()) return kErrTransportClosed;
  if (Error err = EnsureOpenLocked(lock)) {
    return Errorf("error reopening tcp connection: {}", Wrap(err));
  }
  PutRecordMark(record->data(), static_cast<uint32_t>(record->size() - kRecordMarkSize), true);
  std::shared_ptr<FailureSignal> signal = signal_;
  if (writing_) {
    // The writer at work takes it with its next write.
    queued_.append(*record);
    return signal;
  }
  writing_ = true;
  // Nobody else is writing: this record goes out straight from the
  // caller's buffer, then whatever queued up meanwhile.
  WriteQueued(lock, record);
  writing_ = false;
  idle_.notify_all();
  return signal;
}

void TcpConnection::WriteQueued(std::unique_lock<std::mutex>& lock, const std::string* first) {
  while (first != nullptr || !queued_.empty()) {
    const std::string* out = first;
    if (out == nullptr) {
      writing_buf_.swap(queued_);
      out = &writing_buf_;
    }
    first = nullptr;
    int fd = fd_;
    std::shared_ptr<FailureSignal> signal = signal_;
    lock.unlock();
    Error err;
    const char* p = out->data();
    std::size_t left = out->size();
    // Each send blocks at most the write deadline (the socket's send
    // time-out); the whole write is held to it as well, so a server that
    // reads a trickle cannot hold the writer forever.
    const int64_t give_up =
        NowNanos() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(env_->write_deadline).count();
    while (left > 0) {
      ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrWriteDeadline
                                                        : NewSyscallError("write", errno);
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
      if (left > 0 && NowNanos() > give_up) {
        err = kErrWriteDeadline;
        break;
      }
    }
    // Give back what a burst of large records made the buffer grow to.
    if (writing_buf_.capacity() > (4u << 20)) {
      std::string().swap(writing_buf_);
    } else {
      writing_buf_.clear();
    }
    lock.lock();
    if (err) {
      // Every call queued on this socket fails over to a retry; the next
      // send closes the socket and dials again.
      FireSignal(*signal, err);
      queued_.clear();
      closing_.store(true);
      std::lock_guard<std::mutex> fl(fd_mu_);
      if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
      return;
    }
    // Something must arrive within the deadline of the records just sent.
    read_deadline_.store(
        NowNanos() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(env_->io_deadline).count());
  }
}

Error TcpConnection::EnsureOpenLocked(std::unique_lock<std::mutex>& lock) {
  if (fd_ >= 0 && signal_->Fired()) CloseLocked(lock);
  if (fd_ < 0) return DialLocked();
  return nullptr;
}

Error TcpConnection::DialLocked() {
  Result<int> fd = DialTcp(env_->server_addr, env_->port, env_->io_deadline, env_->write_deadline);
  if (!fd.ok()) return fd.err;
  dials_.fetch_add(1);
  auto signal = std::make_shared<FailureSignal>();
  // A blocking read wakes up at least once per deadline period to look at
  // the read deadline (see ReadSome).
  int64_t period_ms = env_->io_deadline.count() > 0 ? env_->io_deadline.count() : 1;
  timeval tv{};
  tv.tv_sec = period_ms / 1000;
  tv.tv_usec = (period_ms % 1000) * 1000;
  setsockopt(fd.value, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  {
    std::lock_guard<std::mutex> lock(fd_mu_);
    fd_ = fd.value;
  }
  signal_ = signal;
  closing_.store(false);
  read_deadline_.store(0);
  read_wg_.Add(1);
  int sock = fd.value;
  StartService([this, sock, signal] { ReaderLoop(sock, signal); });
  return nullptr;
}

void TcpConnection::Shutdown() {
  std::lock_guard<std::mutex> lock(fd_mu_);
  if (fd_ >= 0) {
    closing_.store(true);
    shutdown(fd_, SHUT_RDWR);
  }
}

void TcpConnection::Close() {
  std::unique_lock<std::mutex> lock(mu_);
  CloseLocked(lock);
}

void TcpConnection::CloseLocked(std::unique_lock<std::mutex>& lock) {
  if (fd_ < 0) return;
  std::shared_ptr<FailureSignal> epoch = signal_;
  closing_.store(true);
  {
    std::lock_guard<std::mutex> fl(fd_mu_);
    shutdown(fd_, SHUT_RDWR);
  }
  // The writer, if any, fails at once on the shut socket; the reader ends.
  idle_.wait(lock, [&] { return !writing_; });
  // Another task may have closed this socket (and dialled again) meanwhile.
  if (fd_ < 0 || signal_ != epoch) return;
  read_wg_.Wait();
  queued_.clear();
  int fd;
  {
    std::lock_guard<std::mutex> fl(fd_mu_);
    fd = fd_;
    fd_ = -1;
  }
  if (close(fd) != 0) {
    // The socket is gone either way; nothing to recover.
    debuglog::Logf("error closing connection to {}:{}: {}", env_->server_addr, env_->port,
                   ErrnoText(errno));
  }
}

Result<std::size_t> TcpConnection::ReadSome(int fd, uint8_t* dst, std::size_t room) {
  // The socket's receive time-out is one deadline period (set at dial), so
  // a plain blocking recv is the common path: one system call per read.
  // When it times out with a deadline armed meanwhile, the rest of the
  // deadline is waited for with poll.
  bool dont_wait = false;
  for (;;) {
    ssize_t n = recv(fd, dst, room, dont_wait ? MSG_DONTWAIT : 0);
    dont_wait = false;
    if (n > 0) {
      read_deadline_.store(0);
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      read_deadline_.store(0);
      return kErrEOF;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      int e = errno;
      read_deadline_.store(0);
      return NewSyscallError("read", e);
    }
    int64_t deadline = read_deadline_.load();
    if (deadline == 0) continue;  // nothing is awaited: read on
    int64_t left = deadline - NowNanos();
    if (left <= 0) {
      read_deadline_.store(0);
      return kErrReadDeadline;
    }
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
    if (rc < 0 && errno != EINTR) {
      int e = errno;
      read_deadline_.store(0);
      return NewSyscallError("poll", e);
    }
    dont_wait = true;
  }
}

void TcpConnection::FireSignal(FailureSignal& signal, Error cause) {
  if (signal.Fire(std::move(cause)) && env_->failure_sink && *env_->failure_sink) {
    (*env_->failure_sink)(&signal);
  }
}

void TcpConnection::ReaderLoop(int fd, std::shared_ptr<FailureSignal> signal) {
  RecordReader reader([this, fd](uint8_t* dst, std::size_t room) { return ReadSome(fd, dst, room); });
  for (;;) {
    RecordReader::Outcome out = reader.Next();
    if (out.err) {
      bool quiet = out.err == kErrReadDeadline || env_->closed->load() || closing_.load();
      if (out.at_mark && !quiet) PrintErrorf("Error listening: {}\n", out.err);
      FireSignal(*signal, out.err);
      break;
    }
    (*env_->sink)(std::move(out.record));
  }
  read_wg_.Done();
}

}  // namespace xoq::nfs
