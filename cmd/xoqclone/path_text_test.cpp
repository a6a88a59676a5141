#include "cmd/xoqclone/path_text.h"

#include <gtest/gtest.h>

#include <memory>

namespace xoq::xoqclone {
namespace {

TEST(PathText, ParentAndName) {
  struct Case {
    const char* path;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"a/b", "a", "b"}, {"b", ".", "b"}, {"/b", "/", "b"}, {"/a/b/c", "/a/b", "c"},
      // A trailing "/" is removed before these are asked; kept, it leaves
      // an empty name.
      {"a/b/", "a/b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBeforeLastSlash(c.path), c.before) << c.path;
    EXPECT_EQ(TextAfterLastSlash(c.path), c.after) << c.path;
  }
}

TEST(PathText, OperandBaseName) {
  EXPECT_EQ(OperandBaseName("a/b"), "b");
  EXPECT_EQ(OperandBaseName("a/b/"), "b");
  EXPECT_EQ(OperandBaseName("a/b//"), "b");
  // Not cleaned: the contents of "dir/." go into the destination itself.
  EXPECT_EQ(OperandBaseName("dir/."), ".");
  EXPECT_EQ(OperandBaseName("dir/.."), "..");
  EXPECT_EQ(OperandBaseName("b"), "b");
  EXPECT_EQ(OperandBaseName("/"), "/");
  EXPECT_EQ(OperandBaseName(""), ".");
  EXPECT_TRUE(EndsInSlashDot("d/."));
  EXPECT_TRUE(EndsInSlashDot("/."));
  EXPECT_FALSE(EndsInSlashDot("."));
  EXPECT_FALSE(EndsInSlashDot("d/.."));
}

TEST(PathText, HoldsPath) {
  struct Case {
    const char* source;
    const char* destination;
    bool holds;
  };
  const Case cases[] = {
      {"/a", "/a/b", true},
      {"/a", "/a", true},
      {"/a/", "/a/b/c/", true},
      {"/a", "/ab", false},
      {"/a/b", "/a", false},
      {"/", "/x/y", true},
      // "/." is the root, as the run resolves a source typed so.
      {"/.", "/x", true},
      {"/a/../b", "/b/c", true},
      // An NFS export root, inside paths below it.
      {"", "/sub/dir", true},
      {".", "/sub", true},
      {"/sub", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HoldsPath(c.source, c.destination), c.holds) << c.source << " " << c.destination;
}

TEST(PathText, SameFileSystem) {
  auto mount = [](const char* addr, const char* exp, FsType v, const char* point) {
    auto m = std::make_shared<MountInfo>();
    m->NfsServerAddr = addr;
    m->NfsServerExport = exp;
    m->NfsVersion = v;
    m->MountPointPath = point;
    return MountInfoPtr(m);
  };
  EXPECT_TRUE(SameFileSystem(nullptr, nullptr));
  EXPECT_FALSE(SameFileSystem(nullptr, mount("s", "/e", kNFSv3, "/m")));
  EXPECT_FALSE(SameFileSystem(mount("s", "/e", kNFSv3, "/m"), nullptr));
  // The mount point does not count: one export mounted twice is one file
  // system.
  EXPECT_TRUE(SameFileSystem(mount("s", "/e", kNFSv3, "/m"), mount("s", "/e", kNFSv3, "/n")));
  EXPECT_FALSE(SameFileSystem(mount("s", "/e", kNFSv3, "/m"), mount("t", "/e", kNFSv3, "/m")));
  EXPECT_FALSE(SameFileSystem(mount("s", "/e", kNFSv3, "/m"), mount("s", "/f", kNFSv3, "/m")));
  EXPECT_FALSE(SameFileSystem(mount("s", "/e", kNFSv3, "/m"), mount("s", "/e", kNFSv4, "/m")));
}

}  // namespace
}  // namespace xoq::xoqclone
