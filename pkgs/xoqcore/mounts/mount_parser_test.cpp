/*
 * Tests the parsing of single mount lines, the text forms of records, and lookups against whole
 * tables. The table tests write a file into a temporary folder and point a MountInfoParser at it,
 * so they do not depend on the machine's real mounts. Because a parser keeps what it has read, the
 * content must be written before its first lookup, and a new table needs a new parser.
 */
#include "pkgs/xoqcore/mounts/mount_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "pkgs/xoqcore/common/debug_log.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq {
namespace {

// Gives each test its own folder and a table path inside it. The table file does not exist until
// Write is called.
class MountTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    table_ = dir_ + "/mounts";
    // Skipped lines and conflicts are logged by the parser, and these tests provoke plenty of
    // both.
    debuglog::Discard();
  }
  void Write(const std::string& content) {
    // Truncating lets one test write several tables in turn. The stream closes on return, so the
    // text is in the file before a parser opens it.
    std::ofstream out(table_, std::ios::trunc);
    out << content;
  }
  Result<MountInfoPtr> Lookup(const std::string& table, const std::string& path) {
    Write(table);
    // A fresh parser per call makes sure the table just written is the one read.
    MountInfoParser parser(table_);
    return parser.GetMountPtr(path);
  }

  testsupport::TempDir tmp_;
  std::string dir_, table_;
};

// Covers the choices made among options: which version name wins, how a minor version is joined
// on, what a repeated or malformed option does, and where an address with colons ends. Versions
// other than 3 and 4.1 still give a record, with FsType{0}.
TEST(ParseMountLineTest, VersionsModesAndSpecs) {
  struct Case {
    std::string line;
    std::string addr, exp;
    FsType version;
    AccessMode mode;
  };
  const Case cases[] = {
      {"fs1:/data /mnt/d nfs rw,vers=3,addr=10.0.0.1 0 0", "fs1", "/data", kNFSv3, kReadWrite},
      {"fs1:/data /mnt/d nfs ro,nfsvers=3", "fs1", "/data", kNFSv3, kReadOnly},
      {"fs1:/data /mnt/d nfs4 rw,nfsvers=4,minorversion=1", "fs1", "/data", kNFSv4, kReadWrite},
      {"fs1:/data /mnt/d nfs4 rw,vers=4.1", "fs1", "/data", kNFSv4, kReadWrite},
      {"fs1:/data /mnt/d nfs4 rw,vers=4", "fs1", "/data", FsType{0}, kReadWrite},
      {"fs1:/data /mnt/d nfs4 rw,vers=4.2", "fs1", "/data", FsType{0}, kReadWrite},
      {"fs1:/data /mnt/d nfs rw,vers=3,nfsvers=4", "fs1", "/data", kNFSv3, kReadWrite},
      {"fs1:/data /mnt/d nfs rw,minorversion=1", "fs1", "/data", FsType{0}, kReadWrite},
      {"fs1:/data /mnt/d nfs rw", "fs1", "/data", FsType{0}, kReadWrite},
      {"fs1:/data /mnt/d nfs ro,rw,vers=3", "fs1", "/data", kNFSv3, kReadWrite},
      {"fs1:/data /mnt/d nfs vers=2,vers=3,ro", "fs1", "/data", kNFSv3, kReadOnly},
      {"fs1:/data /mnt/d nfs vers=3,ro=1=2", "fs1", "/data", kNFSv3, kReadOnly},
      {"fs1:/data /mnt/d nfs vers=3=x,rw", "fs1", "/data", FsType{0}, kReadWrite},
      {"fe80::1:/export /mnt/v6 nfs rw,vers=3", "fe80::1", "/export", kNFSv3, kReadWrite},
      {"[fd00::2]:/e /mnt/v6b nfs rw,vers=3", "[fd00::2]", "/e", kNFSv3, kReadWrite},
      {"a:b:c:d:e:f:g:h:/x /m nfs rw,vers=3", "a:b:c:d:e:f:g:h", "/x", kNFSv3, kReadWrite},
      {"  fs1:/data\t/mnt/d   nfs  rw,vers=3  ", "fs1", "/data", kNFSv3, kReadWrite},
  };
  for (const Case& c : cases) {
    // Names the table line in a failure, since the cases share the same assertions.
    SCOPED_TRACE(c.line);
    Result<MountInfoPtr> r = ParseMountLine(c.line);
    XOQ_ASSERT_OK(r);
    EXPECT_EQ(r.value->NfsServerAddr, c.addr);
    EXPECT_EQ(r.value->NfsServerExport, c.exp);
    EXPECT_EQ(r.value->NfsVersion, c.version);
    EXPECT_EQ(r.value->Mode, c.mode);
  }
}

// The full texts are compared, so a change of wording in the parser shows up here.
TEST(ParseMountLineTest, Failures) {
  struct Case {
    std::string line;
    std::string text;
  };
  // The cases follow the order of the parser's checks. "fs1:/data /mnt/d nfs" has enough fields, a
  // known type and a valid spec, and so gets as far as the missing mode. The spec with ten
  // colon-separated parts is one over the limit of nine.
  const Case cases[] = {
      {"# fs1:/data /mnt/d nfs rw", "commented out lines are skipped"},
      {"fs1:/data /mnt/d", "too few fields, at least 3 expected, 2 found (mount info line: fs1:/data /mnt/d)"},
      {"", "too few fields, at least 3 expected, 0 found (mount info line: )"},
      {"fs1:/data /mnt/d nfs", "no mode option provided"},
      {"fs1/data /mnt/d nfs rw", "NFS fs_spec field does not follow the expected format: fs1/data"},
      {"a:b:c:d:e:f:g:h:i:/x /m nfs rw", "NFS fs_spec field does not follow the expected format: a:b:c:d:e:f:g:h:i:/x"},
      {"/dev/sda1 / ext4 rw 0 0", "FS type is not supported: ext4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<MountInfoPtr> r = ParseMountLine(c.line);
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(ErrorText(r.err), c.text);
  }
  // Readers tell the two kinds of failure apart by identity, not by text: an unsupported type
  // matches the shared error, and a missing mode must not.
  EXPECT_TRUE(Is(ParseMountLine("tmpfs /tmp tmpfs rw").err, kErrFsTypeNotSupported));
  EXPECT_FALSE(Is(ParseMountLine("fs1:/d /m nfs").err, kErrFsTypeNotSupported));
}

// Changes one record step by step, so each expected text differs from the one before in the parts
// just set.
TEST(MountInfoTest, TextForms) {
  MountInfo m{"fs1", "/data", "/mnt/d", kNFSv3, kReadWrite};
  EXPECT_EQ(m.String(), "fs1:/data on /mnt/d type nfs (rw,vers=3)");
  m.NfsVersion = kNFSv4;
  m.Mode = kReadOnly;
  EXPECT_EQ(m.String(), "fs1:/data on /mnt/d type nfs (ro,vers=4.1)");
  m.NfsVersion = FsType{0};
  EXPECT_EQ(m.String(), "fs1:/data on /mnt/d type ? (ro)");
  // A mode with no name of its own still prints, as a message in place of "rw" or "ro".
  m.Mode = AccessMode{7};
  EXPECT_EQ(m.String(), "fs1:/data on /mnt/d type ? (unsupported access mode type)");
  // With the address, export and mount point empty, their separators go too, and the text starts
  // at "type".
  MountInfo empty{"", "", "", kLocalFS, kReadWrite};
  EXPECT_EQ(empty.String(), "type local (rw)");
  NfsPathInfo p("/a", "/mnt/d");
  EXPECT_EQ(p.String(), "NFS path '/a' (NFS mounted on '/mnt/d')");
  EXPECT_EQ(GetFsType(nullptr), kLocalFS);
  EXPECT_EQ(GetFsType(std::make_shared<MountInfo>(MountInfo{"a", "/b", "/c", kNFSv3, kReadWrite})), kNFSv3);
}

// Nine lines, of which five become records; the comment, sysfs, two-field and ext4 lines are
// dropped. The doubled backslash puts a literal \040 into the file, the way the mount table writes
// a blank in a path.
constexpr char kTable[] =
    "# a comment line\n"
    "sysfs /sys sysfs rw,nosuid 0 0\n"
    "short line\n"
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "fs1:/data /mnt/d nfs rw,vers=3,addr=10.0.0.1 0 0\n"
    "fs1:/other /mnt/o nfs4 ro,vers=4.1 0 0\n"
    "fs2:/root / nfs rw,vers=3 0 0\n"
    "fs1:/data /mnt/sp\\040ace nfs rw,vers=3 0 0\n"
    "fe80::1:/export /mnt/v6 nfs rw,vers=3 0 0\n";

// One parser answers all the lookups here, so its records are loaded by the Records call and
// reused afterwards.
TEST_F(MountTableTest, LooksUpPathsOnTheWayUp) {
  Write(kTable);
  MountInfoParser parser(table_);
  Result<std::vector<MountInfoPtr>> all = parser.Records();
  ASSERT_EQ(all.err, nullptr);
  // The NFS mount at "/" is among the five: it is parsed and kept, though a lookup does not reach
  // it.
  ASSERT_EQ(all.value.size(), 5u);

  struct Case {
    std::string path;
    std::string mount;  // "" for no record
  };
  // "/mnt/dd" checks that candidates are compared as whole paths and not as prefixes, since
  // "/mnt/d" would otherwise match it. "/mnt/d/" finds its mount on the second step, once the
  // trailing slash is gone.
  const Case cases[] = {
      {"/mnt/d", "/mnt/d"},
      {"/mnt/d/", "/mnt/d"},
      {"/mnt/d/a/b/c", "/mnt/d"},
      {"/mnt/dd", ""},
      {"/mnt", ""},
      {"/", ""},  // a mount at "/" is never found
      {"/etc/passwd", ""},
      {"/mnt/o/x", "/mnt/o"},
      {"/mnt/v6/y", "/mnt/v6"},
      {"/mnt/sp ace/z", ""},  // the table's escapes are not decoded
      {"/mnt/sp\\040ace/z", "/mnt/sp\\040ace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<MountInfoPtr> r = parser.GetMountPtr(c.path);
    XOQ_ASSERT_OK(r);
    // No covering mount is a success with a null record, not an error.
    if (c.mount.empty()) {
      EXPECT_EQ(r.value, nullptr);
    } else {
      ASSERT_NE(r.value, nullptr);
      EXPECT_EQ(r.value->MountPointPath, c.mount);
    }
  }
  // The same record object each time: callers key caches by identity.
  EXPECT_EQ(parser.GetMountPtr("/mnt/d/1").value.get(), parser.GetMountPtr("/mnt/d/2").value.get());
  EXPECT_EQ(parser.GetMountPtr("/mnt/v6").value->NfsServerAddr, "fe80::1");
  EXPECT_EQ(parser.GetMountPtr("/mnt/o").value->NfsVersion, kNFSv4);

  // The table is already loaded at this point, so the error can come only from the path check.
  for (const std::string bad : {"", "relative/path"}) {
    Result<MountInfoPtr> r = parser.GetMountPtr(bad);
    EXPECT_EQ(ErrorText(r.err), "targetRealpath is required to be an absolute path, got: " + bad);
  }
}

// The two lines differ only in their mode, which is not part of the comparison for repeats, so no
// conflict arises.
TEST_F(MountTableTest, IdenticalLinesLastWins) {
  Write("fs1:/data /mnt/d nfs ro,vers=3 0 0\nfs1:/data /mnt/d nfs rw,vers=3 0 0\n");
  MountInfoParser parser(table_);
  Result<MountInfoPtr> r = parser.GetMountPtr("/mnt/d/x");
  ASSERT_EQ(r.err, nullptr);
  // Comparing addresses proves that the second line's own object is returned, not an equal copy.
  EXPECT_EQ(r.value.get(), parser.Records().value[1].get());
  EXPECT_EQ(r.value->Mode, kReadWrite);
}

// Looks at paths with more than one mount on the way up, in both table orders for the nested case,
// because the walk meets the inner mount first wherever its line stands.
TEST_F(MountTableTest, ConflictingAndNestedMounts) {
  struct Case {
    std::string table;
    std::string path;
    std::string mount;  // expected mount point; "" none; "!" conflict
  };
  const Case cases[] = {
      // Nested exports of one server: served through the outer mount.
      {"fs1:/x /a nfs rw,vers=3\nfs1:/x/b /a/b nfs rw,vers=3\n", "/a/b/c", "/a"},
      {"fs1:/x/b /a/b nfs rw,vers=3\nfs1:/x /a nfs rw,vers=3\n", "/a/b/c", "/a"},
      // Trailing "/" on the export is no real difference.
      {"fs1:/x /a nfs rw,vers=3\nfs1:/x/ /a nfs rw,vers=3\n", "/a/c", "/a"},
      // The inner mount is not the outer export's subtree.
      {"fs1:/x /a nfs rw,vers=3\nfs1:/y /a/b nfs rw,vers=3\n", "/a/b/c", "!"},
      // One mount point, two exports.
      {"fs1:/x /a nfs rw,vers=3\nfs1:/y /a nfs rw,vers=3\n", "/a", "!"},
      // Two servers.
      {"fs1:/x /a nfs rw,vers=3\nfs2:/x/b /a/b nfs rw,vers=3\n", "/a/b", "!"},
      // Outside the inner mount only the outer one is met.
      {"fs1:/x /a nfs rw,vers=3\nfs1:/y /a/b nfs rw,vers=3\n", "/a/c", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + c.path);
    Result<MountInfoPtr> r = Lookup(c.table, c.path);
    if (c.mount == "!") {
      ASSERT_NE(r.err, nullptr);
      EXPECT_TRUE(Is(r.err, kErrConflictingMounts));
      // Both records follow the heading on lines of their own, so the text must go on with a
      // server name right after the line feed.
      EXPECT_EQ(ErrorText(r.err).rfind("conflicting mounts:\nfs", 0), 0u) << ErrorText(r.err);
      continue;
    }
    XOQ_ASSERT_OK(r);
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(r.value->MountPointPath, c.mount);
  }
  // For two exports on one mount point the records are met in table order, and the message lists
  // them in that order.
  Result<MountInfoPtr> r = Lookup("fs1:/x /a nfs rw,vers=3\nfs1:/y /a nfs rw,vers=3\n", "/a");
  EXPECT_EQ(ErrorText(r.err),
            "conflicting mounts:\nfs1:/x on /a type nfs (rw,vers=3)\nfs1:/y on /a type nfs (rw,vers=3)");
}

TEST_F(MountTableTest, LongLineIsSkippedNotFatal) {
  // The options alone fill the limit, so the line around them is certainly over it.
  std::string long_opts(kMaxMountLineLength, 'o');
  std::string table = "fs1:/first /mnt/first nfs rw,vers=3 0 0\n"
                      "fs9:/long /mnt/long nfs rw,vers=3," + long_opts + " 0 0\n"
                      "fs1:/data /mnt/d nfs rw,vers=3 0 0\n";
  // A line of exactly the limit is still read.
  std::string at_limit = "fs1:/lim /mnt/lim nfs rw,vers=3 ";
  // The filler follows a blank and so forms a fifth field, which the parser ignores; the mode and
  // version before it stay intact.
  at_limit += std::string(kMaxMountLineLength - at_limit.size(), 'x');
  ASSERT_EQ(at_limit.size(), kMaxMountLineLength);
  table += at_limit + "\n";
  Write(table);
  MountInfoParser parser(table_);
  Result<MountInfoPtr> r = parser.GetMountPtr("/mnt/d/x");
  XOQ_ASSERT_OK(r);
  ASSERT_NE(r.value, nullptr);
  // This record stands after the long line, so finding it shows that loading went on past that
  // line.
  EXPECT_EQ(r.value->NfsServerExport, "/data");
  // The skipped line leaves no trace in the result: its mount point looks like an ordinary local
  // path.
  EXPECT_EQ(parser.GetMountPtr("/mnt/long").value, nullptr);
  EXPECT_NE(parser.GetMountPtr("/mnt/first").value, nullptr);
  EXPECT_NE(parser.GetMountPtr("/mnt/lim").value, nullptr);
}

// The first line ends in a carriage return and line feed, the second in nothing at all; both must
// give a record.
TEST_F(MountTableTest, LastLineWithoutLineFeedAndCarriageReturns) {
  Write("fs1:/a /mnt/a nfs rw,vers=3 0 0\r\nfs1:/b /mnt/b nfs ro,vers=3");
  MountInfoParser parser(table_);
  Result<std::vector<MountInfoPtr>> all = parser.Records();
  ASSERT_EQ(all.value.size(), 2u);
  EXPECT_EQ(all.value[0]->NfsServerExport, "/a");
  EXPECT_EQ(all.value[1]->Mode, kReadOnly);
}

// Uses a path of its own, so that the first lookup fails to open the table. A failed open leaves
// the parser unloaded, which lets the same object succeed once the file exists.
TEST_F(MountTableTest, MissingTableIsRetried) {
  MountInfoParser parser(dir_ + "/absent");
  Result<MountInfoPtr> r = parser.GetMountPtr("/x");
  EXPECT_EQ(ErrorText(r.err), "open " + dir_ + "/absent: no such file or directory");
  // The temporary stream is destroyed at the end of this statement, so the content is written out
  // before the next lookup.
  std::ofstream(dir_ + "/absent") << "fs1:/a /x nfs rw,vers=3\n";
  r = parser.GetMountPtr("/x");
  EXPECT_EQ(r.err, nullptr);
  ASSERT_NE(r.value, nullptr);
  // With the file gone, a second reading would fail; the lookup below can succeed only from the
  // records in memory.
  unlink((dir_ + "/absent").c_str());
  // Read once: the table's later changes are not seen by this parser.
  EXPECT_NE(parser.GetMountPtr("/x").value, nullptr);
}

// Eight threads race to make the first lookup on a new parser, and 20 rounds give the race more
// chances to show.
TEST_F(MountTableTest, ConcurrentFirstReads) {
  Write(kTable);
  for (int round = 0; round < 20; ++round) {
    MountInfoParser parser(table_);
    std::vector<std::thread> threads;
    // Atomic because the threads increment it concurrently.
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        Result<MountInfoPtr> r = parser.GetMountPtr("/mnt/d/x");
        // The null check keeps a failed lookup from crashing the thread; it shows up as a lower
        // count instead.
        if (r.value && r.value->NfsServerExport == "/data") ++found;
      });
    }
    // Joining first makes the count final and ends the threads' use of parser before it is
    // destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), 8);
    // Five records, not a multiple of five, show that one thread loaded the table and the others
    // waited for it.
    EXPECT_EQ(parser.Records().value.size(), 5u);
  }
}

}  // namespace
}  // namespace xoq
