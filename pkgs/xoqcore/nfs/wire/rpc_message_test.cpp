/*
 * Checks the RPC headers from both sides: hand-built words go through DecodeReplyHeader, and the
 * encoders' output goes back through the matching decoders. Each round trip goes on to unmarshal
 * the record with the same decoder, which shows that the header code stops exactly where the
 * record begins. The expected error texts are compared in full, so a change of wording in the
 * decoders shows up here.
 */
#include <gtest/gtest.h>

#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"

namespace xoq::nfs {
namespace {

// Builds a record from plain numbers, 4 big-endian bytes each, so a case can be read as the list
// of header words.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  XdrEncoder enc(&out);
  for (uint32_t w : words) enc.PutUint32(w);
  return out;
}

// The reply header after the transaction id, and what the call makes of it.
TEST(DecodeReplyHeader, OutcomeTable) {
  struct Case {
    std::string bytes;
    std::string want;  // "" for success
  };
  // The words run: message type, reply status, verifier flavor, verifier length and body, accept
  // status. In {1, 0, 1, 4, 0x01020304, 0} the verifier has flavor 1 and 4 body bytes, so the last
  // 0 is the accept status; in {1, 0, 0, 100} its length is 100 with nothing behind it.
  std::vector<Case> cases = {
      {Words({1, 0, 0, 0, 0}), ""},
      {Words({1, 0, 1, 4, 0x01020304, 0}), ""},  // verifier with a body
      {Words({0, 0, 0, 0, 0}), "expecting REPLY: 0"},
      {Words({2}), "expecting REPLY: 2"},
      {"", "expecting REPLY: 0"},  // a missing number counts as 0
      {Words({1, 1, 0, 2, 2}), "rpc: unreachable"},
      {Words({1, 1, 1, 5}), "rpc: unknown reject_stat: 1"},
      {Words({1, 1}), "rpc: unreachable"},
      {Words({1, 2}), "rpc: unknown reply_stat: 2"},
      {Words({1, 0, 0, 0, 1}), "rpc: PROG_UNAVAIL"},
      {Words({1, 0, 0, 0, 2, 3, 3}), "rpc: PROG_MISMATCH"},
      {Words({1, 0, 0, 0, 3}), "rpc: PROC_UNAVAIL"},
      {Words({1, 0, 0, 0, 4}), "rpc: GARBAGE_ARGS"},
      {Words({1, 0, 0, 0, 5}), "rpc: SYSTEM_ERR"},
      {Words({1, 0, 0, 0, 6}), "rpc: unknown accepted_stat: 6"},
      {Words({1, 0, 0, 100}),
       "error decoding rpc reply: xdr:DecodeOpaque: length 100 exceeds the 0 bytes left in the "
       "record"},
      {Words({1}), "error decoding rpc reply: xdr:DecodeUint: unexpected EOF while decoding 4 bytes"},
  };
  for (const Case& c : cases) {
    Record r = Record::Borrow(c.bytes);
    XdrDecoder dec(r);
    EXPECT_EQ(ErrorText(DecodeReplyHeader(dec)), c.want) << c.want;
  }
}

TEST(CallHeader, EncodeThenDecode) {
  // The credential is a non-null one, so the body has a part of variable length that the decoder
  // must get past to reach the arguments.
  CallBody call{kRpcVersion, kPortmapProgram, kPortmapVersion, PMAPPROC_GETPORT,
                AuthUnix{1, "m", 2, 3, {4}}.Auth(), AuthNull()};
  Mapping m;
  m.Prog = 7;
  std::string bytes;
  XdrEncoder enc(&bytes);
  ASSERT_EQ(EncodeCall(enc, 0xabcdef01u, call, m), nullptr);
  Record r = Record::Borrow(bytes);
  XdrDecoder dec(r);
  CallHeader h;
  ASSERT_EQ(DecodeCallHeader(dec, &h), nullptr);
  EXPECT_EQ(h.Xid, 0xabcdef01u);
  EXPECT_EQ(h.Body, call);
  Mapping got;
  ASSERT_EQ(got.Unmarshal(dec), nullptr);
  EXPECT_EQ(got, m);

  // A reply is not a call.
  std::string reply;
  XdrEncoder renc(&reply);
  EncodeAcceptedStatus(renc, 5, kAcceptProcUnavail);
  Record rr = Record::Borrow(reply);
  XdrDecoder rdec(rr);
  // The reply's words start 5, 1: the 5 is taken as the transaction id and the 1 fails the type
  // check.
  EXPECT_EQ(ErrorText(DecodeCallHeader(rdec, &h)), "expecting CALL: 1");
}

TEST(ReplyEncoders, RoundTripThroughTheClientsDecoder) {
  GETPORTres res;
  res.Val = 2049;
  std::string bytes;
  XdrEncoder enc(&bytes);
  ASSERT_EQ(EncodeAcceptedReply(enc, 9, &res), nullptr);
  Record r = Record::Borrow(bytes);
  XdrDecoder dec(r);
  // The transaction id has to be taken off first, or DecodeReplyHeader would see 9 as the message
  // type.
  EXPECT_EQ(dec.Uint32(), 9u);
  ASSERT_EQ(DecodeReplyHeader(dec), nullptr);
  GETPORTres got;
  ASSERT_EQ(got.Unmarshal(dec), nullptr);
  EXPECT_EQ(got.Val, 2049u);

  // Covers both layouts of a denial, with two trailing words and with one.
  for (uint32_t stat : {kRejectRpcMismatch, kRejectAuthError}) {
    std::string denied;
    XdrEncoder denc(&denied);
    EncodeDeniedReply(denc, 9, stat, 2, 2);
    Record dr = Record::Borrow(denied);
    XdrDecoder ddec(dr);
    ddec.Uint32();
    EXPECT_NE(DecodeReplyHeader(ddec), nullptr);
  }
}

}  // namespace
}  // namespace xoq::nfs
