// The RPC transport: a fixed pool of lazily dialled TCP connections to one
// server port, with record marking (RFC 5531).
//
// Sends take the connections in turn. A record is written whole, mark and
// body together: records queued on one connection while another task is
// writing go out with that task's next write, so many concurrent calls cost
// few writes and no call waits for a free connection. Each open connection
// has a reader on a service thread of its own that splits the byte stream
// into records and hands each record to the pool's record sink on that
// thread. Replies to calls sent on one connection may arrive on any
// connection: the sink matches them by transaction id.
#ifndef XOQCORE_NFS_RPC_RPC_TRANSPORT_H_
#define XOQCORE_NFS_RPC_RPC_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkgs/xoqcore/common/error.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_signal.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_timing.h"
#include "pkgs/xoqcore/nfs/wire/xdr_record.h"

namespace xoq::nfs {

// Bytes every outgoing record reserves at its start for its record mark.
constexpr std::size_t kRecordMarkSize = 4;

// Receives every record (on the reader thread of the connection it came
// on). It must not block for long: the connection reads nothing meanwhile.
using RecordSink = std::function<void(Record&& record)>;

// Told (on the thread that fired it) when a connection's failure signal
// fires. It must not block.
using FailureSink = std::function<void(const FailureSignal* signal)>;

// Sends fail with this once the transport is closed.
extern const Error kErrTransportClosed;

class RPCTransport {
 public:
  virtual ~RPCTransport() = default;

  // Closes every connection (each is shut down, its reader joined, then the
  // socket closed) and fails every later send. Idempotent.
  virtual void Close() = 0;

  // Install the sinks. REQUIRES: called once each, before the first send.
  virtual void SetRecordSink(RecordSink sink) = 0;
  virtual void SetFailureSink(FailureSink sink) = 0;

  // Sends one record. *record holds kRecordMarkSize reserved bytes and then
  // the record's body; the transport fills in the mark (last fragment, one
  // fragment) and is done with the record when it returns. Returns the
  // failure signal of the socket that carries it (a send that dialled
  // returns the new socket's signal): a failed write fires it. Fails with
  // "error reopening tcp connection: {}" when dialling failed, and with
  // kErrTransportClosed after Close.
  virtual Result<std::shared_ptr<FailureSignal>> SendRecord(std::string* record) = 0;
};

// A pool of `connections` (at least 1) connections to server_addr:port.
// server_addr is the server address of the mount record: a host name, an
// IPv4 address, or an IPv6 address bare or in brackets ("[fe80::1]").
// Nothing is dialled until the first send. The pool reads its deadlines
// from CurrentRpcTiming() now.
std::shared_ptr<RPCTransport> NewConnectionPool(const std::string& server_addr, int connections,
                                                uint32_t port);

}  // namespace xoq::nfs

#endif  // XOQCORE_NFS_RPC_RPC_TRANSPORT_H_
