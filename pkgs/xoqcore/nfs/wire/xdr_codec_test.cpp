/*
 * Pins down the byte format and the failure rules of XdrEncoder and XdrDecoder, with records
 * written as hex strings. The encoder tests compare exact output and check that an overflow leaves
 * earlier bytes alone. The decoder tests read across every split of a record, then feed short or
 * oversized lengths and check that outputs stay empty and the first error stays in place. The last
 * two tests cover DecodeFixedOpaqueToBuffer, where a pattern of 0xee bytes reveals any write that
 * should not have happened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "pkgs/xoqcore/nfs/wire/xdr_decoder.h"
#include "pkgs/xoqcore/nfs/wire/xdr_encoder.h"
#include "pkgs/xoqcore/nfs/wire/xdr_error.h"
#include "testsupport/fixtures/error_matchers.h"

namespace xoq::nfs {
namespace {

// Iterates as unsigned char because a signed char of 0xff would be formatted as a negative number
// instead of ff.
std::string Hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// Takes two digits per byte; a single digit left at the end is dropped. Characters that are not
// hex digits make std::stoi throw or stop early, so the literals must be plain hex.
std::string Unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(XdrEncoder, WritesBigEndianWordsAndPaddedOpaques) {
  std::string out;
  XdrEncoder enc(&out);
  enc.PutUint32(0x01020304);
  enc.PutInt32(-1);
  enc.PutUint64(0x0102030405060708ull);
  enc.PutBool(true);
  enc.PutBool(false);
  // Five bytes need three of padding, so this takes 12 bytes in all: the length 5, the text and
  // three zeros. The empty opaque after it is just its zero length.
  enc.PutString("abcde");
  enc.PutOpaque("");
  enc.PutOpaque("wxyz");
  // No length is written, but the two bytes are still padded to a full word.
  enc.PutFixedOpaque("ab");
  uint32_t ids[] = {7, 8};
  enc.PutUint32Array(ids);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(Hex(out),
            "01020304"
            "ffffffff"
            "0102030405060708"
            "00000001"
            "00000000"
            "00000005" "6162636465000000"
            "00000000"
            "00000004" "7778797a"
            "61620000"
            "00000002" "00000007" "00000008");
}

TEST(XdrEncoder, FailsBeyondItsLimitAndSticks) {
  std::string out;
  XdrEncoder enc(&out, 10);
  enc.PutUint64(1);
  EXPECT_TRUE(enc.ok());
  // The output holds 8 bytes, so 4 more would make 12 against a limit of 10.
  enc.PutUint32(2);  // 12 > 10
  ASSERT_FALSE(enc.ok());
  auto* x = As<XdrError>(enc.err());
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind(), XdrErrorKind::kOverflow);
  Error first = enc.err();
  // Needs more room than the limit too, yet err() must still be the earlier error, and the output
  // must stay at the 8 bytes of the first value.
  enc.PutOpaque("zzzzzzzzzzzzzzz");
  EXPECT_EQ(enc.err(), first);
  EXPECT_EQ(out.size(), 8u);
}

TEST(XdrDecoder, ReadsValuesAcrossViews) {
  std::string bytes = Unhex(
      "01020304" "ffffffff" "0102030405060708" "00000001" "00000005" "6162636465000000"
      "00000002" "00000007" "00000008");
  // Cut the bytes into views of every awkward size.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    Record r;
    for (std::size_t i = 0; i < bytes.size(); i += cut) {
      r.Append(RecordView{reinterpret_cast<const uint8_t*>(bytes.data()) + i,
                          std::min(cut, bytes.size() - i), nullptr});
    }
    XdrDecoder dec(r);
    EXPECT_EQ(dec.Uint32(), 0x01020304u);
    EXPECT_EQ(dec.Int32(), -1);
    EXPECT_EQ(dec.Uint64(), 0x0102030405060708ull);
    EXPECT_TRUE(dec.Bool());
    std::string s;
    dec.String(&s);
    EXPECT_EQ(s, "abcde");
    std::vector<uint32_t> ids;
    dec.Uint32Array(&ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 8}));
    EXPECT_TRUE(dec.ok()) << "cut " << cut << ": " << ErrorText(dec.err());
    // Nothing may be left over, which shows that the string's three padding bytes were consumed
    // along with its text.
    EXPECT_EQ(dec.Remaining(), 0u);
  }
}

// Lengths from the wire are checked against what is left before anything
// is allocated or copied; a failure sticks and reads nothing more.
TEST(XdrDecoder, RefusesTruncatedAndOversizedInputs) {
  struct Case {
    const char* name;
    std::string hex;
    std::function<void(XdrDecoder&)> read;
  };
  // Shared by all cases through the captured references. Since each case must fail, any bytes or
  // elements found here afterwards came from a read that should have been refused.
  std::string out;
  std::vector<uint32_t> ids;
  char fixed[8];
  // The lengths are chosen around the limits. "opaque missing padding" has its 5 bytes but not the
  // 3 after them. "array huge count" claims 0x40000001 elements, whose byte size 0x100000004 would
  // wrap to 4 in 32 bits and then match the 4 bytes left.
  std::vector<Case> cases = {
      {"empty uint", "", [](XdrDecoder& d) { d.Uint32(); }},
      {"short uint", "010203", [](XdrDecoder& d) { d.Uint32(); }},
      {"short hyper", "01020304050607", [](XdrDecoder& d) { d.Uint64(); }},
      {"bool 2", "00000002", [](XdrDecoder& d) { d.Bool(); }},
      {"opaque no length", "0000", [&](XdrDecoder& d) { d.Opaque(&out); }},
      {"opaque short body", "00000005616263", [&](XdrDecoder& d) { d.Opaque(&out); }},
      {"opaque missing padding", "000000056162636465", [&](XdrDecoder& d) { d.Opaque(&out); }},
      {"opaque huge length", "ffffffff00000000", [&](XdrDecoder& d) { d.Opaque(&out); }},
      {"opaque length 2^31", "8000000000000000", [&](XdrDecoder& d) { d.Opaque(&out); }},
      {"string huge length", "fffffffc", [&](XdrDecoder& d) { d.String(&out); }},
      {"array huge count", "4000000100000001", [&](XdrDecoder& d) { d.Uint32Array(&ids); }},
      {"array short", "0000000300000001", [&](XdrDecoder& d) { d.Uint32Array(&ids); }},
      {"fixed short", "61626364", [&](XdrDecoder& d) { d.FixedOpaque(fixed, 5); }},
      {"skip beyond", "61626364", [](XdrDecoder& d) { d.Skip(5); }},
  };
  for (const Case& c : cases) {
    std::string bytes = Unhex(c.hex);
    Record r = Record::Borrow(bytes);
    XdrDecoder dec(r);
    c.read(dec);
    EXPECT_FALSE(dec.ok()) << c.name;
    EXPECT_NE(As<XdrError>(dec.err()), nullptr) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_TRUE(ids.empty()) << c.name;
    Error first = dec.err();
    // In cases such as "fixed short" a whole word is still unread, so a result of 0 proves that
    // the sticky error stops the read, not the end of the record.
    EXPECT_EQ(dec.Uint32(), 0u) << c.name;
    EXPECT_EQ(dec.err(), first) << c.name;
  }
}

TEST(DecodeFixedOpaqueToBuffer, ReadsDataAndPaddingIntoTheCallersBuffer) {
  struct Case {
    uint32_t n;
    std::string hex;  // data, padding, then a trailing word
    std::size_t consumed;
  };
  for (const Case& c : std::vector<Case>{
           {5, "6162636465000000" "cafef00d", 8},
           {0, "cafef00d", 0},
           {8, "6162636465666768" "cafef00d", 8},
       }) {
    std::string bytes = Unhex(c.hex);
    Record r = Record::Borrow(bytes);
    XdrDecoder dec(r);
    uint8_t buf[16];
    // The fill differs from the zero padding, so a padding byte copied into the buffer would be
    // noticed at buf[n].
    std::memset(buf, 0xee, sizeof(buf));
    Result<std::size_t> got = dec.DecodeFixedOpaqueToBuffer(buf, c.n);
    XOQ_ASSERT_OK(got);
    EXPECT_EQ(got.value, c.consumed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.n), bytes.substr(0, c.n));
    EXPECT_EQ(buf[c.n], 0xee) << "wrote past the data";
    // Reading the trailing word intact shows that the decoder moved past data and padding by
    // exactly the reported count.
    EXPECT_EQ(dec.Uint32(), 0xcafef00du) << "n=" << c.n;
  }
}

TEST(DecodeFixedOpaqueToBuffer, FailsWithoutReadingOnBadLengths) {
  std::string bytes = Unhex("6162636465666768");
  std::vector<uint8_t> big(16);
  struct Case {
    uint32_t n;
    std::size_t capacity;
    XdrErrorKind kind;
    std::string text;
  };
  // The lengths reach each check in turn. 0x7ffffffd is below 2^31 but its 3 padding bytes bring
  // it to 0x80000000. 9 fits the 16-byte buffer but needs 12 of the 8 bytes present. 8 is fully
  // present but exceeds a capacity of 4.
  for (const Case& c : std::vector<Case>{
           {0x80000000u, 16, XdrErrorKind::kOverflow,
            "xdr:DecodeFixedOpaque: data exceeds max slice limit"},
           {0x7ffffffdu, 16, XdrErrorKind::kOverflow,
            "xdr:DecodeFixedOpaque: data exceeds max slice limit"},
           {0xffffffffu, 16, XdrErrorKind::kOverflow,
            "xdr:DecodeFixedOpaque: data exceeds max slice limit"},
           {9, 16, XdrErrorKind::kIO,
            "xdr:DecodeFixedOpaque: unexpected EOF while decoding 12 bytes"},
           {8, 4, XdrErrorKind::kOverflow,
            "xdr:DecodeFixedOpaque: data of 8 bytes exceeds the buffer of 4 bytes"},
       }) {
    Record r = Record::Borrow(bytes);
    XdrDecoder dec(r);
    std::fill(big.begin(), big.end(), 0xee);
    // The span exposes only the first capacity bytes of the 16-byte vector.
    Result<std::size_t> got = dec.DecodeFixedOpaqueToBuffer(std::span(big.data(), c.capacity), c.n);
    ASSERT_FALSE(got.ok()) << c.n;
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(ErrorText(got.err), c.text);
    ASSERT_NE(As<XdrError>(got.err), nullptr);
    EXPECT_EQ(As<XdrError>(got.err)->kind(), c.kind);
    EXPECT_EQ(big[0], 0xee) << "copied before checking";
    // Only running out of record carries the end-of-input error inside it; the overflow cases are
    // told apart by their kind.
    if (c.kind == XdrErrorKind::kIO) {
      EXPECT_TRUE(Is(got.err, kErrUnexpectedEOF));
    }
  }
}

}  // namespace
}  // namespace xoq::nfs
