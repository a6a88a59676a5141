// Pieces of the NFS client that need no server: the status table, the
// attribute conversions and the credential.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/credential.h"
#include "pkgs/xoqcore/nfs/nfs_attrs.h"
#include "pkgs/xoqcore/nfs/nfs_status.h"
#include "pkgs/xoqcore/nfs/wire/xdr_decoder.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::nfs {
namespace {

// Uses literal numbers instead of the NFS3ERR names, so a wrong constant in the wire header is
// caught as well. Three groups are covered: statuses with their own error, statuses folded into
// kErrFileSystem, and unknown ones.
TEST(GenerateError, StatusTable) {
  struct Case {
    int32_t status;
    Error want;
  };
  for (const Case& c : {Case{1, kErrNotAllowed}, Case{2, kErrNotFound}, Case{5, kErrIO},
                        Case{6, kErrIO}, Case{13, kErrPermissionDenied}, Case{17, kErrFileExists},
                        Case{20, kErrNotDirectory}, Case{21, kErrIsDirectory},
                        Case{22, kErrInvalidArgument}, Case{27, kErrFileTooLarge},
                        Case{28, kErrNoSpace}, Case{63, kErrNameTooLong}, Case{66, kErrNotEmpty},
                        Case{69, kErrQuota}}) {
    EXPECT_EQ(GenerateError(c.status), c.want) << c.status;
  }
  for (int32_t s : {18, 19, 30, 31, 70, 71, 10001, 10002, 10003, 10004, 10005, 10006}) {
    EXPECT_EQ(GenerateError(s), kErrFileSystem) << s;
  }
  // Includes the two numbers just above the last mapped one, 10006, and a negative value, which
  // has to print with its sign.
  for (int32_t s : {10007, 10008, -1, 12345}) {
    Error e = GenerateError(s);
    EXPECT_EQ(ErrorText(e), fmt::format("error: {}\n", s));
    EXPECT_FALSE(Is(e, kErrFileSystem));
  }
}

// Checks that the type and the mode word of the wire are merged into one mode value, and that the
// special bits move to their own flags.
TEST(Attributes, ModeWordsAndKinds) {
  struct Case {
    Ftype3 type;
    uint32_t nfs_mode;
    uint32_t want_mode;
    int want_type;
  };
  for (const Case& c : {Case{NF3REG, 0644, 0644, 0},
                        Case{NF3DIR, 01755, mode::kDir | mode::kSticky | 0755, 1},
                        Case{NF3BLK, 0600, mode::kDevice | 0600, 2},
                        Case{NF3CHR, 0644, mode::kCharDevice | 0644, 3},
                        Case{NF3LNK, 0777, mode::kSymlink | 0777, 4},
                        Case{NF3SOCK, 0755, mode::kSocket | 0755, 5},
                        Case{NF3FIFO, 0600, mode::kNamedPipe | 0600, 6},
                        Case{0, 0, mode::kIrregular, 7},
                        Case{NF3REG, 06711, mode::kSetuid | mode::kSetgid | 0711, 0}}) {
    Fattr3 fa;
    fa.Type3 = c.type;
    fa.Mode = c.nfs_mode;
    auto a = ConvertFattr3(fa);
    EXPECT_EQ(a->Mode(), c.want_mode) << c.type << " " << c.nfs_mode;
    EXPECT_EQ(static_cast<int>(a->Type()), c.want_type);
  }
  // Back to the wire: special bits move back, kind bits stay.
  EXPECT_EQ(ModeToNfs(mode::kSetuid | mode::kSetgid | mode::kSticky | 0750), 07750u);
  // Only the special bits are translated, so a mode holding a kind bit comes back unchanged and is
  // not cut to its permission bits.
  EXPECT_EQ(ModeToNfs(mode::kDir | 0755), mode::kDir | 0755);
}

// Checks the numeric conversions at their edges: rounding of used space, nanosecond carry and ids
// rendered as decimal text.
TEST(Attributes, UsedBytesTimesAndIds) {
  Fattr3 fa;
  fa.Type3 = NF3REG;
  // Above the signed 32-bit maximum, so a conversion through a signed integer would print a
  // negative id.
  fa.Uid = 4000000000u;
  fa.Gid = 7;
  fa.Size = 1u << 20;
  fa.Fileid = 99;
  fa.Fsid = 5;
  fa.Nlink = 3;
  // Used space rounds up to a multiple of 512: 1 gives 512 and 513 gives 1024. The 64-bit maximum
  // cannot be rounded up without wrapping, so the expected result is the largest multiple that
  // fits, UINT64_MAX - 511.
  for (auto [used, want] : {std::pair<uint64_t, uint64_t>{1, 512}, {0, 0}, {513, 1024}, {512, 512},
                                   {UINT64_MAX, UINT64_MAX - 511}}) {
    fa.Used = used;
    EXPECT_EQ(ConvertFattr3(fa)->Used(), want) << used;
  }
  // 1500000000 nanoseconds are more than a second, so one second is carried: 5 becomes 6 and
  // 500000000 remain. The access time below sits one nanosecond short of a carry.
  fa.Mtime = {5, 1500000000};
  fa.Atime = {7, 999999999};
  fa.Ctime = {0, 0};
  auto a = ConvertFattr3(fa);
  EXPECT_EQ(a->ModTime(), (Timespec{6, 500000000}));
  EXPECT_EQ(a->AccessTime(), (Timespec{7, 999999999}));
  EXPECT_EQ(a->UID(), "4000000000");
  EXPECT_EQ(a->GID(), "7");
  EXPECT_EQ(a->ID(), 99u);
  EXPECT_EQ(a->Device(), 5u);
  EXPECT_EQ(a->Nlink(), 3u);
  EXPECT_EQ(a->Size(), 1u << 20);
  EXPECT_TRUE(a->HasMode() && a->HasUID() && a->HasUsed() && a->HasType() && a->HasID());
}

TEST(Credential, FirstSixteenGroupsAndTheLogLine) {
  testsupport::TempDir tmp;
  std::string log = tmp.Sub("log");
  ASSERT_EQ(debuglog::OpenFile(log), nullptr);
  std::vector<std::string> groups;
  // Groups 100 to 119. Keeping the first sixteen leaves 100 to 115, which is why index 15 must
  // hold 115.
  for (int i = 0; i < 20; ++i) groups.push_back(std::to_string(100 + i));
  auto a = MakeAuthUnixFromIds("1000", "100", groups);
  debuglog::Discard();
  ASSERT_EQ(a.err, nullptr);
  EXPECT_EQ(a.value.Uid, 1000u);
  EXPECT_EQ(a.value.Gid, 100u);
  EXPECT_EQ(a.value.Machinename, "");
  ASSERT_EQ(a.value.Gids.size(), 16u);
  EXPECT_EQ(a.value.Gids[15], 115u);
  EXPECT_NE(testsupport::ReadWholeFile(log).find("User is a member of 20 groups, using only first 16 for NFS "
                                                 "authentication."),
            std::string::npos);

  // One bad input per position: a user id that is no number, a group id of 2^32, one more than 32
  // bits hold, and a negative supplementary group.
  EXPECT_NE(MakeAuthUnixFromIds("x", "1", {}).err, nullptr);
  EXPECT_NE(MakeAuthUnixFromIds("1", "4294967296", {}).err, nullptr);
  EXPECT_NE(MakeAuthUnixFromIds("1", "1", {"-3"}).err, nullptr);
}

TEST(Credential, ProcessCredentialIsAuthSysOfThisUser) {
  auto c = CurrentAuthUnix();
  ASSERT_EQ(c.err, nullptr);
  EXPECT_EQ(c.value.AuthFlavor, kAuthSys);
  // The credential body travels as opaque bytes, so it is decoded again to see what a server would
  // read from it.
  Record rec = Record::Copy(c.value.Opaque);
  XdrDecoder dec(rec);
  AuthUnix body;
  body.Decode(dec);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(body.Uid, getuid());
  EXPECT_EQ(body.Gid, getgid());
  EXPECT_LE(body.Gids.size(), 16u);
  // Made once: the same credential every time.
  EXPECT_EQ(CurrentAuthUnix().value, c.value);
}

}  // namespace
}  // namespace xoq::nfs
