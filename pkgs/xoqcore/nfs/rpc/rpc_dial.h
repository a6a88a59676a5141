// Dialling a TCP connection to an NFS server.
#ifndef XOQCORE_NFS_RPC_RPC_DIAL_H_
#define XOQCORE_NFS_RPC_RPC_DIAL_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::nfs {

// The host part of a server address as the mount table gives it: an IPv6
// address loses its brackets ("[fe80::1]" gives "fe80::1"); anything else
// (a name, an IPv4 address, a bare IPv6 address) is kept as it is.
std::string DialHost(std::string_view server_addr);

// Resolves host and port and connects, trying each address in turn, each
// connect bounded by timeout. Returns a blocking socket (close-on-exec,
// TCP_NODELAY, each send blocking at most send_timeout). Failures: "error resolving remote
// tcp address: {}" when the name does not resolve, "dial tcp HOST:PORT:
// REASON" when no address accepts the connection.
Result<int> DialTcp(std::string_view server_addr, uint32_t port, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds send_timeout);

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_DIAL_H_
