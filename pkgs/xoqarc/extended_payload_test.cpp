/*
 * Checks the payload parser through its one public function, for pax records and for GNU long
 * names. The pax cases run from a table that pairs a payload with either the exact error text or
 * the number of records expected; the GNU cases vary the NULs after the name.
 */
#include "pkgs/xoqarc/extended_payload.h"

#include <gtest/gtest.h>

#include <string>

namespace xoq::xoqarc {
namespace {

TEST(ExtendedPayload, PaxRecordsAndTheirFailures) {
  struct Case {
    std::string payload;
    // Null when the payload must parse; records is compared only then.
    const char* err;
    std::size_t records;
  };
  // The leading number must match the record's size for a case to reach the check it is about: "13
  // uid=-1234\n" is 2 digits, a space, 9 bytes of body and the newline, 13 in all, so it fails on
  // the value and not on the length.
  const Case cases[] = {
      {"", nullptr, 0},
      {"12 path=a/b\n15 uid=4000000\n", nullptr, 2},
      {"19 comment=ignored\n10 path=x\n", nullptr, 1},
      // The last byte of a record is not checked to be a newline.
      {"10 path=xX", nullptr, 1},
      {"nospace", "'nospace' is not a pax record", 0},
      {" 10 path=x\n", "' 10 path=x\n' is not a pax record", 0},
      {"12 ", "'12 ' is not a pax record", 0},
      {"x1 path=y\n", "'x1 path=y\n' cannot parse length", 0},
      {"99 path=y\n", "'99 path=y\n' invalid length", 0},
      {"2 path=y\n", "'2 path=y\n' invalid length", 0},
      {"10 path=a\n9 pathxx\n", "'pathxx' is not a pax record", 0},
      {"13 uid=-1234\n", "invalid pax record uid: parsing \"-1234\": not an unsigned decimal number", 0},
      {"17 mtime=1.2.3.4\n", "invalid pax record mtime: invalid time: '1.2.3.4'", 0},
  };
  for (const Case& c : cases) {
    Result<paxRecordMap> r = parseExtendedPayload(TypeExtendedLocal, c.payload);
    EXPECT_EQ(ErrorText(r.err), c.err ? c.err : "") << c.payload;
    if (!c.err) {
      EXPECT_EQ(r.value.size(), c.records) << c.payload;
    }
  }
  Result<paxRecordMap> g = parseExtendedPayload(TypeExtendedGlobal, "15 uid=4000000\n");
  ASSERT_EQ(g.err, nullptr);
  EXPECT_EQ(g.value.at("uid").intVal(), 4000000u);
  // The type is judged before the payload, so even an empty payload fails here.
  EXPECT_EQ(ErrorText(parseExtendedPayload(TypeReg, "").err), "parseExtendedPayload: unrecognized typeflag");
}

TEST(ExtendedPayload, GnuLongNames) {
  std::string name(150, 'n');
  Result<paxRecordMap> l = parseExtendedPayload(TypeGnuExtendedLongName, name + '\0');
  ASSERT_EQ(l.err, nullptr);
  EXPECT_EQ(l.value.at("path").strVal(), name);
  // The explicit count of 3 is needed: built from the bare literal, the string would end at its
  // first NUL and add nothing to the name.
  Result<paxRecordMap> k = parseExtendedPayload(TypeGnuExtendedLongLink, name + std::string("\0\0\0", 3));
  ASSERT_EQ(k.err, nullptr);
  EXPECT_EQ(k.value.at("linkpath").strVal(), name);
  // Without its NUL the whole payload is the name.
  EXPECT_EQ(parseExtendedPayload(TypeGnuExtendedLongName, "abc").value.at("path").strVal(), "abc");
  // An empty payload (size 0) or an empty name names nothing.
  for (const std::string& empty : {std::string(), std::string(1, '\0')}) {
    Result<paxRecordMap> e = parseExtendedPayload(TypeGnuExtendedLongName, empty);
    EXPECT_EQ(e.err, nullptr);
    EXPECT_TRUE(e.value.empty());
  }
}

}  // namespace
}  // namespace xoq::xoqarc
