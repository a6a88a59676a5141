/*
 * Holds the serializer to exact bytes, to exact error texts and to what NewUstarHeader reads back
 * from its blocks. Each test starts from FileHeader, a header that fits every field, changes what
 * it is about and calls Prepare. Only then does it ask for the entry size or the block, since
 * Prepare works out the size and the split name that these depend on.
 */
#include "pkgs/xoqarc/ustar_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pkgs/xoqarc/tar_errors.h"
#include "pkgs/xoqarc/ustar_header.h"

namespace xoq::xoqarc {
namespace {

headerInternal FileHeader() {
  headerInternal h;
  h.name = "dir/file.txt";
  h.mode = 0644;
  h.uid = 1000;
  h.gid = 100;
  h.size = 10;
  h.modTime = {1700000000, 0};
  h.typeflag = TypeReg;
  h.uname = "user";
  h.gname = "group";
  return h;
}

// The block spelled out field by field, with the checksum worked out by hand.
std::string Spelled(std::initializer_list<std::pair<std::size_t, std::string>> fields) {
  // Bytes that no pair names stay NUL, so comparing whole blocks also shows that nothing is
  // written outside the listed fields.
  std::string b(512, '\0');
  for (const auto& [offset, bytes] : fields) std::memcpy(b.data() + offset, bytes.data(), bytes.size());
  return b;
}

TEST(UstarSerializer, GoldenBlock) {
  headerSerializerUstar s(FileHeader());
  ASSERT_EQ(s.Prepare(), nullptr);
  // One header block, and ten bytes of data padded to a second one.
  EXPECT_EQ(s.GetEntrySize(), 1024u);
  EXPECT_EQ(s.GetFileSize(), 10u);
  std::string want = Spelled({{0, "dir/file.txt"},
                              {100, std::string("0000644\0", 8)},
                              {108, std::string("0001750\0", 8)},
                              {116, std::string("0000144\0", 8)},
                              {124, std::string("00000000012\0", 12)},
                              {136, std::string("14524770400\0", 12)},
                              {148, std::string("013500\0 ", 8)},
                              {156, "0"},
                              {257, std::string("ustar\0", 6)},
                              {263, "00"},
                              {265, "user"},
                              {297, "group"},
                              {329, std::string("0000000\0", 8)},
                              {337, std::string("0000000\0", 8)}});
  // The expected checksum, octal 013500, is 5952: the sum of the other fields' bytes, 5696, plus 8
  // * 32 = 256 for the checksum field counted as spaces.
  EXPECT_EQ(s.Serialize(), want);
}

TEST(UstarSerializer, SplitNamesAndFullFields) {
  headerInternal h = FileHeader();
  // At 101 characters this is one more than the name field holds, so it has to be split at the
  // slash. The slash is stored in neither field; Name puts it back when the block is read.
  h.name = std::string(50, 'p') + "/" + std::string(50, 'n');
  h.uname = std::string(32, 'u');  // fills the field, no NUL
  // 2097151 is 8^7 - 1, the largest value that seven octal digits hold; the eighth byte of the
  // field is the NUL.
  h.uid = 2097151;
  headerSerializerUstar s(h);
  ASSERT_EQ(s.Prepare(), nullptr);
  std::string block = s.Serialize();
  EXPECT_EQ(block.substr(0, 51), std::string(50, 'n') + '\0');
  EXPECT_EQ(block.substr(345, 51), std::string(50, 'p') + '\0');
  EXPECT_EQ(block.substr(108, 8), std::string("7777777\0", 8));
  EXPECT_EQ(block.substr(265, 32), std::string(32, 'u'));
  EXPECT_EQ(block.substr(297, 6), std::string("group\0", 6));  // right after it
  auto back = NewUstarHeader(block);
  ASSERT_EQ(back.err, nullptr);
  EXPECT_EQ(back.value->Name(), h.name);
  EXPECT_EQ(back.value->Uname(), h.uname);
}

TEST(UstarSerializer, WhatDoesNotFitIsRefused) {
  struct Case {
    const char* what;
    void (*change)(headerInternal&);
    std::string err;
  };
  // Several cases lie just past a limit: 2097152 is 8^7 for the 8-byte fields, 8589934592 is 8^11
  // for the 12-byte ones, and the user and link names are one byte longer than their fields. The
  // two file names fail differently: 200 characters are under the maximum of 256 but have no slash
  // to split at, while 257 are over it.
  const Case cases[] = {
      {"uid", [](headerInternal& h) { h.uid = 2097152; }, "dir/file.txt: value 2097152 out of uid_t range 0..2097151"},
      {"gid", [](headerInternal& h) { h.gid = 1u << 30; },
       "dir/file.txt: value 1073741824 out of gid_t range 0..2097151"},
      {"size", [](headerInternal& h) { h.size = 8589934592; },
       "dir/file.txt: value 8589934592 out of off_t range 0..8589934591"},
      {"devmajor", [](headerInternal& h) { h.devmajor = 1u << 21; },
       "dir/file.txt: value 2097152 out of devmajor range 0..2097151"},
      {"before 1970",
       [](headerInternal& h) {
         h.modTime = {-1, 0};
       },
       "dir/file.txt: value -1 out of mtime range 0..8589934591"},
      {"2242",
       [](headerInternal& h) {
         h.modTime = {8589934592, 0};
       },
       "dir/file.txt: value 8589934592 out of mtime range 0..8589934591"},
      {"uname", [](headerInternal& h) { h.uname = std::string(33, 'u'); },
       "dir/file.txt: value '" + std::string(33, 'u') + "' for field uname:field too long to fit in"},
      {"link",
       [](headerInternal& h) {
         h.typeflag = TypeSymLink;
         h.linkname = std::string(101, 'l');
       },
       "dir/file.txt: " + std::string(101, 'l') + ": link name is too long; not dumped"},
      {"name", [](headerInternal& h) { h.name = std::string(200, 'a'); },
       std::string(200, 'a') + ": file name is too long (cannot be split); not dumped"},
      {"long name", [](headerInternal& h) { h.name = std::string(257, 'a'); },
       std::string(257, 'a') + ": file name is too long (max 256); not dumped"},
      // The first failure in field order wins.
      {"uid and uname",
       [](headerInternal& h) {
         h.uid = 1u << 30;
         h.uname = std::string(40, 'u');
       },
       "dir/file.txt: value 1073741824 out of uid_t range 0..2097151"},
  };
  for (const Case& c : cases) {
    headerInternal h = FileHeader();
    c.change(h);
    headerSerializerUstar s(h);
    Error err = s.Prepare();
    // The whole text is compared, so the name in front and the choice of which failure is reported
    // first are both fixed by these cases.
    EXPECT_EQ(ErrorText(err), c.err) << c.what;
  }
  headerInternal h = FileHeader();
  h.uname = std::string(33, 'u');
  // The message alone does not show that callers can still recognise the cause; Is has to find
  // ErrFieldTooLong beneath the added text.
  EXPECT_TRUE(Is(headerSerializerUstar(h).Prepare(), ErrFieldTooLong));
  // A zero modification time is 1970 itself: it fits.
  h = FileHeader();
  h.modTime = {};
  EXPECT_EQ(headerSerializerUstar(h).Prepare(), nullptr);
}

TEST(UstarSerializer, OnlyRegularFilesHaveData) {
  struct Case {
    TypeFlag type;
    uint64_t entry;
  };
  // 1000 bytes of data pad to 2 * 512 = 1024, so the regular file takes 1536 in all; the other
  // types take the header block alone.
  for (Case c : {Case{TypeReg, 512 + 1024}, Case{TypeLink, 512}, Case{TypeDir, 512}, Case{TypeSymLink, 512}}) {
    headerInternal h = FileHeader();
    h.size = 1000;
    h.typeflag = c.type;
    headerSerializerUstar s(h);
    ASSERT_EQ(s.Prepare(), nullptr);
    EXPECT_EQ(s.GetEntrySize(), c.entry) << c.type;
    std::string block = s.Serialize();
    // A link or directory written with a size would make readers that
    // take it as data lose the members after it.
    auto back = NewUstarHeader(block);
    // The header passed in has size 1000 for every type, so the 0 read back for links and
    // directories has to come from the serializer.
    EXPECT_EQ(back.value->Size(), c.type == TypeReg ? 1000u : 0u) << c.type;
    EXPECT_EQ(s.GetFileSize(), c.type == TypeReg ? 1000u : 0u);
  }
  headerInternal h = FileHeader();
  // Here the header itself changes: besides the type and target, MakeLink must clear the size,
  // which FileHeader set to 10.
  h.MakeLink("dir/other");
  EXPECT_EQ(h.typeflag, TypeLink);
  EXPECT_EQ(h.linkname, "dir/other");
  EXPECT_EQ(h.size, 0u);
}

}  // namespace
}  // namespace xoq::xoqarc
