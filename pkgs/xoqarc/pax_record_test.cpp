/*
 * Checks the text form of PAX records and times in both directions, using tables of inputs and
 * exact expected texts. Times are formatted, parsed back and compared with the value they came
 * from. Refused input is matched by its full error text, so rewording an error breaks these tests.
 * The last test follows values into a paxRecordMap, where the keyword decides how a value is
 * checked.
 */
#include "pkgs/xoqarc/pax_record.h"

#include <gtest/gtest.h>

#include <string>

namespace xoq::xoqarc {
namespace {

// The length prefix counts itself, so the cases sit on both sides of a change in its digit count.
// A rest of 8 plus one digit gives 9, but 9 plus one digit gives 10, which takes two digits, so
// that record is 11 bytes long.
TEST(PaxRecord, LengthsCountTheirOwnDigits) {
  struct Case {
    std::size_t rest;  // keyword, "=", value, space and newline
    std::size_t want;
  };
  // "k=" and a value of rest - 4 bytes: keyword 1, "=", space, newline.
  for (Case c : {Case{8, 9}, Case{9, 11}, Case{97, 99}, Case{98, 101}, Case{996, 999}, Case{997, 1001}}) {
    std::string value(c.rest - 4, 'v');
    std::string rec = FormatPaxRecord("k", value);
    EXPECT_EQ(rec.size(), c.want) << c.rest;
    EXPECT_EQ(rec, std::to_string(c.want) + " k=" + value + "\n");
  }
  EXPECT_EQ(FormatPaxRecord("atime", "1234567890"), "20 atime=1234567890\n");
}

TEST(PaxRecord, TimeTexts) {
  struct Case {
    Timespec t;
    std::string text;
  };
  // A Timespec counts nanoseconds forward from its second, also before 1970: {-2, 500000000} is -2
  // + 0.5, hence "-1.5". For {-1, 999999999} the whole part is zero, and the sign has to survive
  // in front of it.
  const Case cases[] = {
      {{12, 0}, "12"},
      {{12, 500000000}, "12.5"},
      {{12, 1}, "12.000000001"},
      {{1700000000, 123456789}, "1700000000.123456789"},
      {{0, 0}, "0"},
      // Sign and magnitude before 1970, as GNU tar writes and reads them.
      {{-2, 500000000}, "-1.5"},
      {{-1, 0}, "-1"},
      {{-1, 999999999}, "-0.000000001"},
      {{-315619200, 500000000}, "-315619199.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPaxTime(c.t), c.text);
    Result<Timespec> back = parsePaxTime(c.text);
    ASSERT_EQ(back.err, nullptr) << c.text;
    EXPECT_EQ(back.value, c.t) << c.text;
  }
}

TEST(PaxRecord, AppendingKeepsWhatIsThere) {
  // A header's payload is built by appending records to it in place.
  std::string payload = "30 mtime=1700000000.123456789\n";
  std::string time = "t=";
  AppendPaxTime(time, Timespec{-2, 500000000});
  // Goes straight after the first time with no separator, which shows that the earlier text is
  // neither cleared nor overwritten. The fraction 120000000 loses its trailing zeros.
  AppendPaxTime(time, Timespec{1700000000, 120000000});
  EXPECT_EQ(time, "t=-1.51700000000.12");
  AppendPaxRecord(payload, "atime", "1700000001");
  AppendPaxRecord(payload, "path", std::string(95, 'p'));
  EXPECT_EQ(payload, "30 mtime=1700000000.123456789\n" + FormatPaxRecord("atime", "1700000001") +
                         FormatPaxRecord("path", std::string(95, 'p')));
  // "path", "=", 95 bytes, a space and a newline make 102, and the three digits of the length
  // bring it to 105.
  EXPECT_EQ(FormatPaxRecord("path", std::string(95, 'p')).substr(0, 4), "105 ");
}

TEST(PaxRecord, ReadingTimes) {
  struct Case {
    std::string text;
    Timespec want;
    const char* err;
  };
  // The seconds and the fraction are parsed apart, which shows in the errors: "" and ".5" both
  // fail on empty seconds, and "5.x" fails on its fraction after that was filled up with zeros to
  // nine digits.
  const Case cases[] = {
      {"1.123456789", {1, 123456789}, nullptr},
      {"1.1234567891", {1, 123456789}, nullptr},  // cut to nine digits
      {"1.5", {1, 500000000}, nullptr},
      {"1.", {1, 0}, nullptr},
      {"-0", {0, 0}, nullptr},
      {"9223372036854775807", {INT64_MAX, 0}, nullptr},
      {"1.2.3", {}, "invalid time: '1.2.3'"},
      {"9223372036854775808", {}, "parsing \"9223372036854775808\": value out of range"},
      {"", {}, "parsing \"\": not an unsigned decimal number"},
      {".5", {}, "parsing \"\": not an unsigned decimal number"},
      {"+5", {}, "parsing \"+5\": not an unsigned decimal number"},
      {"5.x", {}, "parsing \"x00000000\": not an unsigned decimal number"},
  };
  for (const Case& c : cases) {
    Result<Timespec> r = parsePaxTime(c.text);
    if (c.err) {
      EXPECT_EQ(ErrorText(r.err), c.err) << c.text;
    } else {
      EXPECT_EQ(r.err, nullptr) << c.text;
      EXPECT_EQ(r.value, c.want) << c.text;
    }
  }
}

TEST(PaxRecord, ValuesTable) {
  struct Case {
    const char* keyword;
    std::string value;
    const char* err;  // null: kept (or ignored)
  };
  const Case cases[] = {
      {"uid", "4000000000", nullptr},
      {"uid", "4294967295", "invalid pax record uid: parsing \"4294967295\": value out of range"},
      {"gid", "-1", "invalid pax record gid: parsing \"-1\": not an unsigned decimal number"},
      {"size", "9223372036854775807", nullptr},
      {"size", "9223372036854775808", "invalid pax record size: parsing \"9223372036854775808\": value out of range"},
      {"mtime", "x", "invalid pax record mtime: parsing \"x\": not an unsigned decimal number"},
      {"atime", "-315619199.5", nullptr},
      {"comment", "anything at all", nullptr},
  };
  for (const Case& c : cases) {
    paxRecordMap m;
    Error err = addPaxRecordValue(m, c.keyword, c.value);
    EXPECT_EQ(ErrorText(err), c.err ? c.err : "") << c.keyword << "=" << c.value;
  }
  paxRecordMap m;
  // The explicit length of 8 keeps the NUL and "junk" in the string; built from the literal alone,
  // it would already end at "a/b".
  ASSERT_EQ(addPaxRecordValue(m, "path", std::string("a/b\0junk", 8)), nullptr);
  EXPECT_EQ(m.at("path").strVal(), "a/b");  // a text ends at its first NUL
  ASSERT_EQ(addPaxRecordValue(m, "path", "c"), nullptr);
  EXPECT_EQ(m.at("path").strVal(), "c");  // the later record wins
  ASSERT_EQ(addPaxRecordValue(m, "comment", "x"), nullptr);
  EXPECT_EQ(m.count("comment"), 0u);
}

}  // namespace
}  // namespace xoq::xoqarc
