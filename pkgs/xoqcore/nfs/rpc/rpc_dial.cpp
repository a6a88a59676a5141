/*
 * Turns a host and port into a connected TCP socket. The name is resolved to a list of addresses,
 * each tried with its own socket and a bounded connect, and the first that succeeds is returned
 * with its options set. The caller owns that descriptor; those that failed to connect are closed
 * here.
 */
#include "pkgs/xoqcore/nfs/rpc/rpc_dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/os_error.h"

namespace xoq::nfs {

std::string DialHost(std::string_view server_addr) {
  if (server_addr.size() >= 2 && server_addr.front() == '[' && server_addr.back() == ']') {
    return std::string(server_addr.substr(1, server_addr.size() - 2));
  }
  return std::string(server_addr);
}

namespace {

// The "host:port" text of an address in messages ("[v6]:port" for IPv6).
std::string HostPortText(const std::string& host, uint32_t port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Connects fd to addr within timeout; 0 or an errno.
int ConnectWithin(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
  int flags = fcntl(fd, F_GETFL);
  // Non-blocking mode makes connect return at once, so that poll, not the kernel's own connect
  // time-out, bounds the wait.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int rc = connect(fd, addr, len);
  if (rc < 0 && errno != EINPROGRESS) return errno;
  if (rc < 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    // poll reports the socket ready after a failed connect too; SO_ERROR tells which it was.
    int soerr = 0;
    socklen_t sl = sizeof(soerr);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) < 0) return errno;
    if (soerr != 0) return soerr;
  }
  // Blocking mode must be back before the socket is used: WriteQueued takes EAGAIN from send as an
  // expired write deadline.
  if (fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

}  // namespace

Result<int> DialTcp(std::string_view server_addr, uint32_t port, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds send_timeout) {
  std::string host = DialHost(server_addr);
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // A TCP port has 16 bits, so 70000 is refused before the resolver sees it.
  if (port > 65535) {
    return Errorf("error resolving remote tcp address: {}",
                  Wrap(Errorf("lookup {}: invalid port", HostPortText(host, port))));
  }
  addrinfo* list = nullptr;
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    return Errorf("error resolving remote tcp address: {}",
                  Wrap(Errorf("lookup {}: {}", HostPortText(host, port), gai_strerror(gai))));
  }
  // Reported only when the list holds no address; otherwise each failure overwrites it and the
  // last one is reported.
  int last_errno = ECONNREFUSED;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int err = ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen, timeout);
    if (err != 0) {
      last_errno = err;
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 us; a zero time-out would let send block without limit.
    tv.tv_sec = send_timeout.count() / 1000;
    tv.tv_usec = (send_timeout.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    freeaddrinfo(list);
    return fd;
  }
  freeaddrinfo(list);
  return Errorf("dial tcp {}: {}", HostPortText(host, port),
                Wrap(NewSyscallError("connect", last_errno)));
}

}  // namespace xoq::nfs
