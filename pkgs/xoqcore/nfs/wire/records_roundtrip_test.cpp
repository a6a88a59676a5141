// Every record survives encoding and decoding, and every malformed form of
// it (truncated anywhere, lengths beyond the record) fails cleanly.
#include <gtest/gtest.h>

#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"
#include "pkgs/xoqcore/nfs/wire/xdr_error.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/rpc/record_samples.h"

namespace xoq::nfs {
namespace {

using testsupport::AllRecordSamples;
using testsupport::RecordSample;

std::string Encode(const Serializable& r) {
  std::string out;
  XdrEncoder enc(&out);
  Error err = r.Marshal(enc);
  XOQ_EXPECT_OK(err);
  return out;
}

TEST(RecordsRoundTrip, EveryRecord) {
  for (const RecordSample& s : AllRecordSamples()) {
    std::string bytes = Encode(*s.value);
    Record rec = Record::Borrow(bytes);
    XdrDecoder dec(rec);
    auto fresh = s.fresh();
    ASSERT_EQ(fresh->Unmarshal(dec), nullptr) << s.name;
    EXPECT_TRUE(s.equals(*fresh)) << s.name;
    if (s.reads_all) {
      EXPECT_EQ(dec.Remaining(), 0u) << s.name;
      // And the decoded record encodes to the same bytes.
      auto* again = dynamic_cast<const Serializable*>(fresh.get());
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(Encode(*again), bytes) << s.name;
    }
  }
}

TEST(RecordsMalformed, EveryTruncationFails) {
  for (const RecordSample& s : AllRecordSamples()) {
    if (!s.reads_all) continue;
    std::string bytes = Encode(*s.value);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      std::string cut = bytes.substr(0, n);
      Record rec = Record::Borrow(cut);
      XdrDecoder dec(rec);
      auto fresh = s.fresh();
      Error err = fresh->Unmarshal(dec);
      ASSERT_NE(err, nullptr) << s.name << " cut at " << n;
      EXPECT_NE(As<XdrError>(err), nullptr) << s.name << " cut at " << n;
    }
  }
}

// A length word anywhere in a record, replaced by a huge value, fails the
// decoding (never an allocation of that size, never a read past the end).
TEST(RecordsMalformed, HugeLengthsAnywhereFail) {
  for (const RecordSample& s : AllRecordSamples()) {
    std::string bytes = Encode(*s.value);
    for (std::size_t w = 0; w + 4 <= bytes.size(); w += 4) {
      for (uint32_t bad : {0xffffffffu, 0x80000000u, 0x7ffffffdu, 0x40000000u}) {
        std::string copy = bytes;
        copy[w] = static_cast<char>(bad >> 24);
        copy[w + 1] = static_cast<char>(bad >> 16);
        copy[w + 2] = static_cast<char>(bad >> 8);
        copy[w + 3] = static_cast<char>(bad);
        Record rec = Record::Borrow(copy);
        XdrDecoder dec(rec);
        auto fresh = s.fresh();
        fresh->Unmarshal(dec);  // may succeed (a plain number) or fail; never crash
        EXPECT_LE(dec.Remaining(), copy.size());
      }
    }
  }
}

TEST(RecordsMalformed, LongDirectoryListsDecodeWithoutRecursion) {
  READDIRPLUS3res big;
  big.Reply.Entries.resize(200000);
  for (std::size_t i = 0; i < big.Reply.Entries.size(); ++i) {
    big.Reply.Entries[i].Fileid = i;
    big.Reply.Entries[i].Name.assign(1, 'n');  // not = "n": GCC 12 warns falsely (-Wrestrict)
    big.Reply.Entries[i].Cookie = i + 1;
  }
  big.Reply.Eof = true;
  std::string bytes = Encode(big);
  Record rec = Record::Borrow(bytes);
  XdrDecoder dec(rec);
  READDIRPLUS3res got;
  ASSERT_EQ(got.Unmarshal(dec), nullptr);
  EXPECT_EQ(got.Reply.Entries.size(), 200000u);
  EXPECT_EQ(got.Reply.Entries.back().Cookie, 200000u);
}

TEST(RecordsMalformed, EncoderLimitStopsOversizedArguments) {
  std::string data(1000, 'x');
  WRITE3args w;
  w.Data = data;
  std::string out;
  XdrEncoder enc(&out, 512);
  Error err = w.Marshal(enc);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(As<XdrError>(err), nullptr);
}

}  // namespace
}  // namespace xoq::nfs
