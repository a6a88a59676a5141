#include "pkgs/xoqcore/nfs/rpc/rpc_client.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/scope_exit.h"
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_pending.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_slots.h"
#include "pkgs/xoqcore/nfs/wire/xdr_decoder.h"
#include "pkgs/xoqcore/nfs/wire/xdr_encoder.h"

namespace xoq::nfs {

namespace {

constexpr int kMaxAttempts = 4;
// An encode buffer that grew beyond this (a large WRITE) is given back
// after the call instead of staying with the thread.
constexpr std::size_t kKeepEncodeBuffer = 4u << 20;

// Seconds as the debug log shows them: whole numbers plainly, shortened
// test values with their fraction.
std::string SecondsText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

class RpcImpl : public RPCService {
 public:
  RpcImpl(std::shared_ptr<RPCTransport> transport, int max_rpcs, std::chrono::milliseconds retry,
          std::chrono::milliseconds reply_deadline)
      : transport_(std::move(transport)),
        nonce_(DrawInitialNonce()),
        rpcs_in_use_(max_rpcs < 1 ? 1 : max_rpcs),
        retry_timeout_(retry),
        reply_deadline_(reply_deadline) {
    transport_->SetRecordSink([this](Record&& record) { Dispatch(std::move(record)); });
    transport_->SetFailureSink([this](const FailureSignal* s) { pending_.SignalFired(s); });
  }

  ~RpcImpl() override { Stop(); }

  Error RPCSend(const CallBody& call, const Serializable& args, Deserializable* result) override;

  void Stop() override { transport_->Close(); }

  std::size_t OutstandingForTest() override { return pending_.Size(); }

 private:
  // On the reader thread of the connection the record came on: only the
  // transaction id is read here; the caller decodes the rest.
  void Dispatch(Record&& record) {
    XdrDecoder dec(record);
    uint32_t xid = dec.Uint32();
    if (!dec.ok()) {
      PrintErrorf("xid error: {}\n", dec.err());
      return;
    }
    pending_.Deliver(xid, std::move(record));
  }

  uint32_t Register(PendingCall* call) {
    for (;;) {
      uint32_t xid = nonce_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (pending_.Insert(xid, call)) return xid;
    }
  }

  Error Decode(Record& reply, Deserializable* result);

  std::shared_ptr<RPCTransport> transport_;
  std::atomic<uint32_t> nonce_;
  PendingCalls pending_;
  RpcSlots rpcs_in_use_;
  const std::chrono::milliseconds retry_timeout_;
  const std::chrono::milliseconds reply_deadline_;
};

Error RpcImpl::RPCSend(const CallBody& call, const Serializable& args, Deserializable* result) {
  rpcs_in_use_.Acquire();
  ScopeExit slot([this] { rpcs_in_use_.Release(); });

  PendingCall pc;
  uint32_t xid = Register(&pc);

  // The record is encoded once, outside any connection, so a failed
  // encoding leaves nothing behind on the wire and every attempt sends the
  // same bytes (and the same id).
  thread_local std::string buffer;
  ScopeExit trim_buffer([] {
    if (buffer.capacity() > kKeepEncodeBuffer) std::string().swap(buffer);
  });
  buffer.assign(kRecordMarkSize, '\0');
  XdrEncoder enc(&buffer, kMaxRecordSize + kRecordMarkSize);
  if (Error err = EncodeCall(enc, xid, call, args)) {
    pending_.Remove(xid);
    return err;
  }

  Error last;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(retry_timeout_);
    Result<std::shared_ptr<FailureSignal>> sent = transport_->SendRecord(&buffer);
    if (!sent.ok()) {
      if (sent.err == kErrTransportClosed) {
        last = sent.err;
        break;
      }
      if (attempt < kMaxAttempts) {
        debuglog::Logf("RPC send failed with {}, trying again in {} seconds", sent.err,
                       SecondsText(retry_timeout_));
      }
      last = sent.err;
      continue;
    }
    FailureSignal& signal = *sent.value;
    pc.Watch(&signal);
    // A signal that fired before the watch began is seen here; one that
    // fires later wakes the wait.
    bool fired_early = signal.Fired();
    if (fired_early) {
      pc.Watch(nullptr);
    } else {
      pc.WaitUntil(std::chrono::steady_clock::now() + reply_deadline_);
    }
    if (pc.HasReply()) break;
    if (fired_early || pc.Fired()) {
      last = Errorf("connection failed: {}", Wrap(signal.Cause()));
    } else {
      last = Errorf("no reply within {} seconds", SecondsText(reply_deadline_));
    }
  }

  if (pending_.Remove(xid)) {
    // No reply came, and none will be taken for this call from now on.
    if (last == kErrTransportClosed) return last;
    return Errorf("number of retries exceeded the limit, failed with error: {}", Wrap(last));
  }
  // The reply arrived, possibly just as we gave up on it.
  return Decode(pc.reply(), result);
}

Error RpcImpl::Decode(Record& reply, Deserializable* result) {
  XdrDecoder dec(reply);
  dec.Skip(4);  // the transaction id, read by the dispatcher
  if (Error err = DecodeReplyHeader(dec)) return err;
  if (Error err = result->Unmarshal(dec)) {
    PrintErrorf("error: {}\n", err);
    return err;
  }
  return nullptr;
}

}  // namespace

uint32_t DrawInitialNonce() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::mt19937_64 gen(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  uint64_t drawn = gen() >> 1;  // a 63-bit number
  return static_cast<uint32_t>(drawn >> 31);
}

std::shared_ptr<RPCService> NewRPC(std::shared_ptr<RPCTransport> transport, int max_rpcs,
                                   int64_t retry_timeout_seconds) {
  RpcTiming timing = CurrentRpcTiming();
  std::chrono::milliseconds retry =
      timing.retry_timeout ? *timing.retry_timeout
                           : std::chrono::milliseconds(std::chrono::seconds(retry_timeout_seconds));
  return std::make_shared<RpcImpl>(std::move(transport), max_rpcs, retry, timing.reply_deadline);
}

}  // namespace xoq::nfs
