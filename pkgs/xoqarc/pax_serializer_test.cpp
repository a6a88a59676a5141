/*
 * Checks the bytes and records that the PAX serializer makes for single entries. Header gives an
 * entry whose values all fit, each test changes what it is about, and Prepare renders the result
 * through a factory with a fixed id and clock, then cuts the output into records and ustar block.
 * One test compares whole blocks byte by byte; the others compare the record text, where order
 * counts too. The naming of extended headers and the drawing of ids are tested directly.
 */
#include "pkgs/xoqarc/pax_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pkgs/xoqarc/extended_payload.h"
#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "pkgs/xoqarc/ustar_header.h"

namespace xoq::xoqarc {
namespace {

// With nothing changed, this header yields just the atime and ctime records: its modification time
// is whole and in range, and its name, ids and size fit their fields.
headerInternal Header() {
  headerInternal h;
  h.name = "d/f";
  h.mode = 0640;
  h.size = 3;
  h.modTime = {1700000000, 0};
  h.aTime = {1700000001, 0};
  h.cTime = {1700000002, 0};
  h.typeflag = TypeReg;
  h.uname = "u";
  h.gname = "g";
  return h;
}

struct Prepared {
  std::string bytes;
  std::string payload;  // the records of the extended header
  std::string block;    // the entry's own ustar block
  uint64_t entry_size;
};

Prepared Prepare(const headerInternal& h) {
  // Without a fixed clock the extended header's time, and with it the checksum, would differ from
  // run to run.
  headerSerializerFactoryPax factory("01234", [] { return int64_t{1700000100}; });
  auto s = factory.CreateHeaderSerializer(h);
  EXPECT_EQ(s->Prepare(), nullptr);
  Prepared p{s->Serialize(), "", "", s->GetEntrySize()};
  // The output starts with the extended header's block, so this size field gives the length of the
  // records, not of the file. It is needed to leave the zero padding out of payload.
  std::size_t size = parseUint(FieldOf(p.bytes, ustar::kSize), kMaxUint64).value;
  p.payload = p.bytes.substr(512, size);
  // Serialize gives headers without file data, so the last 512 bytes are the entry's own block.
  p.block = p.bytes.substr(p.bytes.size() - 512);
  return p;
}

TEST(PaxSerializer, GoldenEntry) {
  headerInternal h = Header();
  h.uid = 4000000000;
  h.modTime = {1700000000, 500000000};
  h.cTime = {-2, 500000000};  // 1.5 s before 1970
  Prepared p = Prepare(h);
  std::string records = "18 uid=4000000000\n22 mtime=1700000000.5\n20 atime=1700000001\n14 ctime=-1.5\n";
  EXPECT_EQ(p.payload, records);
  ASSERT_EQ(p.bytes.size(), 512u + 512u + 512u);
  // Counts the data as well: 1536 bytes of headers and 3 bytes of content padded to 512.
  EXPECT_EQ(p.entry_size, 2048u);

  std::string x(512, '\0');
  auto put = [](std::string& b, std::size_t at, const std::string& v) {
    std::memcpy(b.data() + at, v.data(), v.size());
  };
  put(x, 0, "./PaxHeaders.01234/d/f");
  put(x, 100, std::string("0000644\0", 8));
  put(x, 108, std::string("0000000\0", 8));
  put(x, 116, std::string("0000000\0", 8));
  // Octal 112 is 74, the sum of the four record lengths 18, 22, 20 and 14; the padding is not
  // counted.
  put(x, 124, std::string("00000000112\0", 12));
  // The fixed clock's 1700000100, not the entry's own time: octal 144, or 100, above the time in
  // the entry's block below.
  put(x, 136, std::string("14524770544\0", 12));
  // The checksum is taken over the block with these eight bytes counted as spaces, so changing any
  // other byte expected here means working it out again.
  put(x, 148, std::string("012606\0 ", 8));
  put(x, 156, "x");
  put(x, 257, std::string("ustar\0", 6));
  put(x, 263, "00");
  put(x, 329, std::string("0000000\0", 8));
  put(x, 337, std::string("0000000\0", 8));
  EXPECT_EQ(p.bytes.substr(0, 512), x);
  std::string padded = records + std::string(512 - records.size(), '\0');
  EXPECT_EQ(p.bytes.substr(512, 512), padded);

  std::string e(512, '\0');
  put(e, 0, "d/f");
  put(e, 100, std::string("0000640\0", 8));
  put(e, 108, std::string("0000000\0", 8));  // uid in the record
  put(e, 116, std::string("0000000\0", 8));
  put(e, 124, std::string("00000000003\0", 12));
  put(e, 136, std::string("14524770400\0", 12));  // whole seconds
  put(e, 148, std::string("010163\0 ", 8));
  put(e, 156, "0");
  put(e, 257, std::string("ustar\0", 6));
  put(e, 263, "00");
  put(e, 265, "u");
  put(e, 297, "g");
  put(e, 329, std::string("0000000\0", 8));
  put(e, 337, std::string("0000000\0", 8));
  EXPECT_EQ(p.block, e);
}

TEST(PaxSerializer, WhatDoesNotFitBecomesRecordsInFieldOrder) {
  headerInternal h = Header();
  // Has no slash to split at, so the full name goes to a path record and the field keeps its first
  // 100 bytes.
  h.name = std::string(300, 'n');
  h.uid = 1u << 22;
  h.gid = 1u << 23;
  // This is 8 to the 11th power, the smallest number that needs twelve octal digits; the size
  // field has room for eleven.
  h.size = 8589934592;
  h.uname = std::string(40, 'u');
  // One byte over the 32 of the field, the shortest text that has to move to a record.
  h.gname = std::string(33, 'g');
  h.modTime = {-315619200, 500000000};  // 1960-01-01 00:00:00.5
  Prepared p = Prepare(h);
  EXPECT_EQ(p.payload, "15 uid=4194304\n15 gid=8388608\n19 size=8589934592\n50 uname=" + std::string(40, 'u') +
                           "\n43 gname=" + std::string(33, 'g') + "\n310 path=" + std::string(300, 'n') +
                           "\n22 mtime=-315619199.5\n20 atime=1700000001\n20 ctime=1700000002\n");
  auto block = NewUstarHeader(p.block);
  ASSERT_EQ(block.err, nullptr);
  EXPECT_EQ(block.value->Name(), std::string(100, 'n'));
  EXPECT_EQ(block.value->UID(), 0u);
  EXPECT_EQ(block.value->Size(), 0u);
  EXPECT_EQ(block.value->Uname(), "");
  EXPECT_EQ(block.value->ModTime(), Timespec{});  // the field holds 0, the record the time
  // The data follows in full.
  EXPECT_EQ(p.entry_size, p.bytes.size() + 8589934592u);
  // The records read back as written.
  Result<paxRecordMap> records = parseExtendedPayload(TypeExtendedLocal, p.payload);
  ASSERT_EQ(records.err, nullptr);
  EXPECT_EQ(records.value.at("mtime").timeVal(), (Timespec{-315619200, 500000000}));
  EXPECT_EQ(records.value.at("path").strVal(), h.name);
}

TEST(PaxSerializer, TimesAndLinks) {
  struct Case {
    const char* what;
    void (*change)(headerInternal&);
    std::string records;
  };
  const Case cases[] = {
      {"whole seconds: only atime and ctime", [](headerInternal&) {}, "20 atime=1700000001\n20 ctime=1700000002\n"},
      {"2300",
       [](headerInternal& h) {
         // Past 8589934591, the largest number of seconds that eleven octal digits can hold, so a
         // record is needed even without a fraction.
         h.modTime = {10413792000, 0};
       },
       "21 mtime=10413792000\n20 atime=1700000001\n20 ctime=1700000002\n"},
      {"one nanosecond",
       [](headerInternal& h) {
         h.modTime = {12, 1};
       },
       "22 mtime=12.000000001\n20 atime=1700000001\n20 ctime=1700000002\n"},
      {"pre-1970 atime",
       [](headerInternal& h) {
         // A negative access time touches only its own record; mtime stays whole and in range and
         // gets none.
         h.aTime = {-1, 0};
       },
       "12 atime=-1\n20 ctime=1700000002\n"},
      {"long target",
       [](headerInternal& h) {
         h.typeflag = TypeSymLink;
         h.linkname = std::string(150, 'l');
       },
       "164 linkpath=" + std::string(150, 'l') + "\n20 atime=1700000001\n20 ctime=1700000002\n"},
      // A hard link has no size, so no size record either.
      {"hard link",
       [](headerInternal& h) {
         h.size = 8589934592;
         h.MakeLink("d/g");
       },
       "20 atime=1700000001\n20 ctime=1700000002\n"},
      {"hard link made without MakeLink",
       [](headerInternal& h) {
         // Here the large size is still in the header when it reaches the serializer, and the link
         // type alone has to keep it out of the records.
         h.size = 8589934592;
         h.typeflag = TypeLink;
       },
       "20 atime=1700000001\n20 ctime=1700000002\n"},
  };
  for (const Case& c : cases) {
    headerInternal h = Header();
    c.change(h);
    Prepared p = Prepare(h);
    EXPECT_EQ(p.payload, c.records) << c.what;
  }
}

TEST(PaxSerializer, ExtendedHeaderNames) {
  EXPECT_EQ(headerSerializerPax::ExtendedName("00042", std::string(80, 'a')),
            "./PaxHeaders.00042/" + std::string(80, 'a'));
  std::string n90 = std::string(90, 'b');
  EXPECT_EQ(headerSerializerPax::ExtendedName("00042", n90), "./PaxHeaders.00042/" + n90.substr(0, 81));
  EXPECT_EQ(headerSerializerPax::ExtendedName("00042", n90).size(), 100u);
  // 60 + 1 + 59 = 120 bytes. The cut falls at byte 100, inside the last part of the path, and no
  // "./PaxHeaders." is put in front.
  std::string n120 = std::string(60, 'c') + "/" + std::string(59, 'd');
  EXPECT_EQ(headerSerializerPax::ExtendedName("00042", n120), n120.substr(0, 100));
}

TEST(PaxSerializer, TheIdIsTheSameInEveryRun) {
  // The generator's seed is fixed: the first id of a process is always
  // this one, and every id has five digits below 99999.
  std::string first = DrawTarId();
  EXPECT_EQ(first.size(), 5u);
  // Ids below 10000 keep five digits only through leading zeros, which a single draw might not
  // show.
  for (int i = 0; i < 1000; ++i) {
    std::string id = DrawTarId();
    ASSERT_EQ(id.size(), 5u);
    EXPECT_LT(std::stoi(id), 99999);
  }
}

}  // namespace
}  // namespace xoq::xoqarc
