/*
 * Checks how HeaderFromFile turns a file's attributes into a headerInternal, using an in-memory
 * filesystem and fixed owner tables so that the expected names do not depend on the machine's
 * accounts. The tests set up nodes in fs_, then call Header, which looks the path up and passes
 * the file on with names_. They cover the copied fields, the type flags, the owner fallbacks and
 * the passing on of errors.
 */
#include "pkgs/xoqarc/header_from_file.h"

#include <gtest/gtest.h>

#include <string>

#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqarc {
namespace {

class HeaderFromFileTest : public ::testing::Test {
 protected:
  HeaderFromFileTest()
      : fs_(testsupport::MemFs::New()),
        names_(
            [](const std::string& id) -> std::optional<std::string> {
              if (id == "1000") return "alice";
              return std::nullopt;
            },
            [](const std::string& id) -> std::optional<std::string> {
              if (id == "100") return "users";
              return std::nullopt;
            }) {}

  // The member name is "member" plus the path, so a name taken from the file itself would show. A
  // missing path is reported with EXPECT because ASSERT needs a function returning void.
  Result<std::shared_ptr<headerInternal>> Header(const std::string& path, bool numeric = false) {
    Result<FilePtr> f = fs_->GetFile(path);
    EXPECT_EQ(f.err, nullptr) << path;
    return HeaderFromFile(f.value, "member" + path, numeric, &names_);
  }

  std::shared_ptr<testsupport::MemFs> fs_;
  LookUpUtilities names_;
};

TEST_F(HeaderFromFileTest, ARegularFile) {
  fs_->AddFile("/f", "hello");
  fs_->SetOwner("/f", "1000", "100");
  fs_->SetPerm("/f", 0751 | mode::kSetuid | mode::kSetgid | mode::kSticky);
  // One time lies before 1970 with half a second on top and one is too large for 32 bits, so a
  // narrowed or unsigned seconds field would fail.
  fs_->Modify("/f", [](testsupport::MemFs::Node& n) {
    n.mtime = {1700000000, 5};
    n.atime = {-315619200, 500000000};
    n.ctime = {10413792000, 0};
  });
  auto h = Header("/f");
  ASSERT_EQ(h.err, nullptr);
  EXPECT_EQ(h.value->name, "member/f");
  EXPECT_EQ(h.value->mode, 07751u);
  EXPECT_EQ(h.value->uid, 1000u);
  EXPECT_EQ(h.value->gid, 100u);
  EXPECT_EQ(h.value->uname, "alice");
  EXPECT_EQ(h.value->gname, "users");
  EXPECT_EQ(h.value->size, 5u);
  EXPECT_EQ(h.value->typeflag, TypeReg);
  EXPECT_EQ(h.value->modTime, (Timespec{1700000000, 5}));
  EXPECT_EQ(h.value->aTime, (Timespec{-315619200, 500000000}));
  EXPECT_EQ(h.value->cTime, (Timespec{10413792000, 0}));
}

TEST_F(HeaderFromFileTest, EachKindOfEntry) {
  fs_->AddDir("/d");
  fs_->AddSymlink("/l", "../target");
  fs_->AddNode("/b", XOQType::kBlock);
  fs_->AddNode("/c", XOQType::kCharacter);
  fs_->AddNode("/p", XOQType::kNamedPipe);
  struct Case {
    const char* path;
    TypeFlag type;
    const char* link;
  };
  for (Case c : {Case{"/d", TypeDir, ""}, Case{"/l", TypeSymLink, "../target"}, Case{"/b", TypeBlock, ""},
                 Case{"/c", TypeChar, ""}, Case{"/p", TypeFifo, ""}}) {
    auto h = Header(c.path);
    ASSERT_EQ(h.err, nullptr) << c.path;
    EXPECT_EQ(h.value->typeflag, c.type) << c.path;
    EXPECT_EQ(h.value->linkname, c.link) << c.path;
    // Only a regular file has a size; nothing sets device numbers.
    EXPECT_EQ(h.value->size, 0u) << c.path;
    EXPECT_EQ(h.value->devmajor, 0u);
  }
  fs_->AddNode("/s", XOQType::kSocket);
  EXPECT_EQ(ErrorText(Header("/s").err), "tar: sockets not supported");
}

TEST_F(HeaderFromFileTest, OwnersAndFailures) {
  fs_->AddFile("/n");
  // 4000000000 is above 2147483647, the largest signed 32-bit value, but fits in unsigned 32 bits.
  fs_->SetOwner("/n", "4000000000", "7");
  auto h = Header("/n");
  ASSERT_EQ(h.err, nullptr);
  EXPECT_EQ(h.value->uid, 4000000000u);
  // Without a name, the id itself.
  EXPECT_EQ(h.value->uname, "4000000000");
  EXPECT_EQ(h.value->gname, "7");
  auto numeric = Header("/n", true);
  EXPECT_EQ(numeric.value->uname, "");
  EXPECT_EQ(numeric.value->gname, "");
  // An id text that is no number leaves 0.
  fs_->SetOwner("/n", "nobody", "-1");
  EXPECT_EQ(Header("/n", true).value->uid, 0u);
  // The text -1 must not wrap round to a huge unsigned id.
  EXPECT_EQ(Header("/n", true).value->gid, 0u);

  Error broken = NewError("attributes unreadable");
  testsupport::Fault fault;
  fault.attr_err = broken;
  // GetFile still succeeds with this fault, so the error comes from reading the attributes.
  fs_->SetFault("/n", fault);
  EXPECT_EQ(Header("/n").err, broken);
}

}  // namespace
}  // namespace xoq::xoqarc
