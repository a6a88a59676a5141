// Wire images of the records, byte for byte, for the cases whose layout is
// easy to get subtly wrong.
#include <gtest/gtest.h>

#include "pkgs/xoqcore/nfs/wire/records_mount.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/wire/records_nfslog.h"
#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"
#include "pkgs/xoqcore/nfs/wire/xdr_error.h"

namespace xoq::nfs {
namespace {

std::string Hex(std::string_view s) {
  std::string out;
  // The unsigned type keeps bytes above 0x7f from being sign-extended: 0xee prints as "ee".
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

std::string Unhex(std::string_view h) {
  std::string out;
  // Takes two digits at a time, so "6162" becomes "ab"; an odd digit at the end is dropped.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string Encode(const Serializable& r) {
  std::string out;
  XdrEncoder enc(&out);
  EXPECT_EQ(r.Marshal(enc), nullptr);
  return out;
}

// Decodes hex into r; returns the error and leaves the bytes not read in
// *left.
Error Decode(std::string_view hex, Deserializable& r, std::size_t* left = nullptr) {
  std::string bytes = Unhex(hex);
  Record rec = Record::Borrow(bytes);
  XdrDecoder dec(rec);
  Error err = r.Unmarshal(dec);
  // Set after a failed decode too, so a caller can see how far the reader got.
  if (left) *left = dec.Remaining();
  return err;
}

// The wire image of SampleAttrs: 20 bytes from type to gid, 24 for size, used and the two device
// words, 16 for fsid and fileid, and 24 for three times of seconds and nanoseconds, 84 in total.
const char* kFattrHex =
    "00000001" "000001a4" "00000002" "000003e8" "000003e9"
    "0000000123456789" "0000000000200000" "00000008" "00000001"
    "feedfacecafebeef" "0000000000000063"
    "6553f100" "00000001" "6553f101" "3b9ac9ff" "6553f102" "00000003";

// Neighbouring fields hold different values, so swapping two of them in the encoder changes the
// image.
Fattr3 SampleAttrs() {
  Fattr3 a;
  a.Type3 = NF3REG;
  a.Mode = 0644;
  a.Nlink = 2;
  a.Uid = 1000;
  a.Gid = 1001;
  a.Size = 0x123456789ull;
  a.Used = 0x200000ull;
  a.Rdev = {8, 1};
  a.Fsid = 0xfeedfacecafebeefull;
  a.Fileid = 99;
  a.Atime = {1700000000, 1};
  a.Mtime = {1700000001, 999999999};
  a.Ctime = {1700000002, 3};
  return a;
}

TEST(RecordsGolden, Fattr3Is84Bytes) {
  std::string out;
  XdrEncoder enc(&out);
  SampleAttrs().Encode(enc);
  EXPECT_EQ(out.size(), 84u);
  EXPECT_EQ(Hex(out), kFattrHex);
}

TEST(RecordsGolden, GetportCall) {
  // Protocol and port are left at their defaults, which is where the 6 and the 0 at the end of the
  // image come from.
  Mapping m;
  m.Prog = kNfsProgram;
  m.Vers = kNfsVersion;
  CallBody call{kRpcVersion, kPortmapProgram, kPortmapVersion, PMAPPROC_GETPORT, AuthNull(),
                AuthNull()};
  std::string out;
  XdrEncoder enc(&out);
  ASSERT_EQ(EncodeCall(enc, 0x11223344, call, m), nullptr);
  EXPECT_EQ(Hex(out),
            "11223344" "00000000"                              // xid, CALL
            "00000002" "000186a0" "00000002" "00000003"        // rpcvers, prog, vers, proc
            "00000000" "00000000" "00000000" "00000000"        // AUTH_NULL cred and verf
            "000186a3" "00000003" "00000006" "00000000");      // 100003 v3 TCP port 0
}

TEST(RecordsGolden, AuthUnixCredential) {
  AuthUnix au{0x01020304, "", 1000, 100, {4, 27}};
  OpaqueAuth cred = au.Auth();
  EXPECT_EQ(cred.AuthFlavor, kAuthSys);
  EXPECT_EQ(Hex(cred.Opaque),
            "01020304" "00000000" "000003e8" "00000064" "00000002" "00000004" "0000001b");
  std::string out;
  XdrEncoder enc(&out);
  cred.Encode(enc);
  // The first 16 digits are the flavour, 1, and the body length: seven words make 28 bytes, 0x1c.
  EXPECT_EQ(Hex(out).substr(0, 16), "000000010000001c");
}

// The mode takes two words, a true flag and 0755 (0x1ed). Uid, gid, size, atime and mtime are
// unset and take one zero word each, which makes seven.
TEST(RecordsGolden, Sattr3WithOnlyTheModeIsSevenWords) {
  Sattr3 s;
  s.SetMode = {true, 0755};
  std::string out;
  XdrEncoder enc(&out);
  s.Encode(enc);
  EXPECT_EQ(Hex(out), "00000001" "000001ed" "00000000" "00000000" "00000000" "00000000"
                      "00000000");
}

TEST(RecordsGolden, SetattrWithTimesAndGuardFalse) {
  SETATTR3args a;
  a.Object.Opaque = "fh";
  // A time value follows its selector just for client time: mtime takes three words here, while
  // the untouched atime takes one.
  a.New_Attributes.SetMtime = {SET_TO_CLIENT_TIME, {10, 20}};
  EXPECT_EQ(Hex(Encode(a)),
            "00000002" "66680000"                                      // handle
            "00000000" "00000000" "00000000" "00000000"                // mode uid gid size
            "00000000"                                                 // atime: don't change
            "00000002" "0000000a" "00000014"                           // mtime: client time
            "00000000");                                               // guard false
}

TEST(RecordsGolden, CookieVerifierGoesBackAsTheSameBytes) {
  READDIR3res res;
  ASSERT_EQ(Decode("00000000" "00000000" "0102030405060708" "00000000" "00000001", res),
            nullptr);
  READDIR3args next;
  next.Dir.Opaque = "d";
  next.Cookieverf = res.Cookieverf;
  next.Count = 32768;
  // The handle "d" fills the first 16 digits, a length word and one padded word. The next 32 are
  // the 8-byte cookie, still zero, and the 8-byte verifier.
  EXPECT_EQ(Hex(Encode(next)).substr(16, 32), "0000000000000000" "0102030405060708");
}

TEST(RecordsGolden, NfslogCall) {
  NFS3PROCLOGargs a;
  a.Version = "2.1.1";
  a.ToolId = 6;
  a.NfsVers = "3";
  // Strings carry their true length and are then padded to four bytes: "2.1.1" says 5 but occupies
  // 8.
  EXPECT_EQ(Hex(Encode(a)), "00000005" "322e312e31000000" "00000006" "00000001" "33000000");
}

TEST(RecordsGolden, WriteCarriesCountStabilityAndPaddedData) {
  WRITE3args w;
  w.File.Opaque = "f";
  // An offset above 32 bits shows that both halves are written, high word first.
  w.Offset = 0x100000000ull;
  w.Count = 5;
  w.Data = "hello";
  // The 5 appears twice, as the Count field and as the length of the data, which then get three
  // bytes of padding.
  EXPECT_EQ(Hex(Encode(w)), "00000001" "66000000" "0000000100000000" "00000005" "00000000"
                            "00000005" "68656c6c6f000000");
}

TEST(RecordsGolden, CreateIsGuardedWithAttributes) {
  CREATEargs c;
  c.Where.Dir.Opaque = "dd";
  c.Where.Name = "n";
  // Just the mode is set (0775 is 0x1fd); GUARDED in the image is the default of How.
  c.How.Attr.SetMode = {true, 0775};
  EXPECT_EQ(Hex(Encode(c)), "00000002" "64640000" "00000001" "6e000000"
                            "00000001"                                  // GUARDED
                            "00000001" "000001fd" "00000000" "00000000" "00000000" "00000000"
                            "00000000");
}

// READ data go into the caller's buffer; the padding after them is consumed.
TEST(RecordsGolden, ReadReplyPadding) {
  struct Case {
    std::string data_hex;
    uint32_t n;
  };
  // Five bytes need three of padding; zero and eight need none.
  for (const Case& c : std::vector<Case>{{"6162636465" "000000", 5}, {"", 0},
                                         {"6162636465666768", 8}}) {
    std::vector<uint8_t> buf(16, 0xee);
    READ3res r;
    r.Data = buf;
    // Starts at a value no case expects, so a decode that failed to set it would be noticed.
    std::size_t left = 99;
    // Status, absent attributes, count, eof, data length, the data and then a marker word that the
    // decoder must leave unread.
    std::string hex = std::string("00000000") + "00000000" + fmt::format("{:08x}", c.n) +
                      "00000001" + fmt::format("{:08x}", c.n) + c.data_hex + "cafef00d";
    ASSERT_EQ(Decode(hex, r, &left), nullptr) << c.n;
    EXPECT_EQ(left, 4u) << "n=" << c.n << ": the trailing word must be all that is left";
    EXPECT_EQ(r.Count, c.n);
    EXPECT_EQ(r.DataLength, c.n);
    EXPECT_TRUE(r.Eof);
    EXPECT_EQ(Hex(std::string(buf.begin(), buf.begin() + c.n)), c.data_hex.substr(0, 2 * c.n));
    // The byte after the data keeps its fill value. With n = 5, padding copied into the buffer
    // would have made buf[5] zero.
    EXPECT_EQ(buf[c.n], 0xee);
  }
}

TEST(RecordsGolden, ReadReplyLargerThanTheBufferFailsWithoutWritingPastIt) {
  std::vector<uint8_t> backing(8, 0xee);
  READ3res r;
  // The record sees four of the eight backing bytes, so a write past the buffer lands in
  // backing[4], where the test can detect it.
  r.Data = std::span(backing.data(), 4);
  Error err = Decode("00000000" "00000000" "00000008" "00000000" "00000008" "6162636465666768", r);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(As<XdrError>(err), nullptr);
  // The part that would have fitted is not copied either.
  EXPECT_EQ(backing[0], 0xee);
  EXPECT_EQ(backing[4], 0xee);
}

TEST(RecordsGolden, ReadReplyCountBeyondTheDataSentFails) {
  std::vector<uint8_t> buf(16);
  READ3res r;
  r.Data = buf;
  // Count claims 16 bytes but four follow. The buffer has room for 16, so the failure comes from
  // the mismatch and not from lack of space.
  EXPECT_NE(Decode("00000000" "00000000" "00000010" "00000000" "00000004" "61626364", r), nullptr);
}

TEST(RecordsGolden, StatusArms) {
  std::size_t left = 0;
  {
    // Status 2 with RFC 1813's failure data after it: only the status is read.
    LOOKUPres r;
    ASSERT_EQ(Decode("00000002" "00000000", r, &left), nullptr);
    EXPECT_EQ(r.Status, NFS3ERR_NOENT);
    EXPECT_EQ(left, 4u);
  }
  {
    LOOKUPres r;
    // The status word ffffffff is read as signed, -1, and selects the message arm: length 3, "bad"
    // and one byte of padding.
    ASSERT_EQ(Decode("ffffffff" "00000003" "62616400", r, &left), nullptr);
    EXPECT_EQ(r.Status, -1);
    EXPECT_EQ(r.ErrMsg, "bad");
    EXPECT_EQ(left, 0u);
  }
  {
    LOOKUPres r;
    EXPECT_NE(Decode("ffffffff", r), nullptr) << "-1 needs its message";
  }
  {
    // GETATTR has no message arm.
    GETATTRres r;
    // The second word stays unread, although for LOOKUP it would have been a message length.
    ASSERT_EQ(Decode("ffffffff" "00000003", r, &left), nullptr);
    EXPECT_EQ(left, 4u);
  }
  {
    // LINK reads its two members whatever the status.
    LINKres r;
    // Status 17 (0x11) is followed by three zero words that are consumed even so, leaving the
    // marker; the shorter input below runs out after one of them.
    ASSERT_EQ(Decode("00000011" "00000000" "00000000" "00000000" "cafef00d", r, &left), nullptr);
    EXPECT_EQ(r.Status, NFS3ERR_EXIST);
    EXPECT_EQ(left, 4u);
    EXPECT_NE(Decode("00000011" "00000000", r), nullptr);
  }
  {
    // MNT: only the count of the flavour list is read.
    Mountres3 r;
    // After the handle "ab" comes the count 2; the two flavour words behind it are the 8 bytes
    // left.
    ASSERT_EQ(Decode("00000000" "00000002" "61620000" "00000002" "00000001" "00000000", r, &left),
              nullptr);
    EXPECT_EQ(r.Fh.Opaque, "ab");
    EXPECT_EQ(r.Auth_Flavors, 2u);
    EXPECT_EQ(left, 8u);
  }
  {
    // An empty directory list: one false, then Eof.
    READDIRPLUS3res r;
    ASSERT_EQ(Decode("00000000" "00000000" "0000000000000007" "00000000" "00000001", r, &left),
              nullptr);
    EXPECT_TRUE(r.Reply.Entries.empty());
    EXPECT_TRUE(r.Reply.Eof);
    EXPECT_EQ(left, 0u);
  }
}

TEST(RecordsGolden, DirectoryListInWireOrder) {
  READDIR3res r;
  // The first line is status, absent attributes and verifier. Each entry line is a true flag, an
  // 8-byte file id, the padded name and an 8-byte cookie. The last line is the false flag that
  // ends the list, then eof, also false, so more entries remain to be asked for.
  ASSERT_EQ(Decode("00000000" "00000000" "0000000000000000"
                   "00000001" "0000000000000005" "00000001" "61000000" "0000000000000001"
                   "00000001" "0000000000000006" "00000002" "62630000" "0000000000000002"
                   "00000000" "00000000",
                   r),
            nullptr);
  ASSERT_EQ(r.Reply.Entries.size(), 2u);
  EXPECT_EQ(r.Reply.Entries[0].Name, "a");
  EXPECT_EQ(r.Reply.Entries[1].Name, "bc");
  EXPECT_EQ(r.Reply.Entries[1].Fileid, 6u);
  EXPECT_FALSE(r.Reply.Eof);
}

}  // namespace
}  // namespace xoq::nfs
