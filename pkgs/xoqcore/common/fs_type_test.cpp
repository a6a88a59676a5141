/*
 * Pins the texts, version answers and bit tests of file-system kinds and access modes, for the
 * named constants and for values outside them.
 */
#include "pkgs/xoqcore/common/fs_type.h"

#include <gtest/gtest.h>

namespace xoq {
namespace {

TEST(FsTypeTest, TextsAndBits) {
  EXPECT_EQ(kLocalFS.String(), "local FS");
  EXPECT_EQ(kNFS.String(), "NFS");
  EXPECT_EQ(kNFSv3.String(), "NFSv3");
  EXPECT_EQ(kNFSv4.String(), "NFSv4");
  // 14 is 8 + 4 + 2: neither 6 nor 10, but bit 2 is set; 4 below lacks it.
  EXPECT_EQ(FsType(14).String(), "NFS");
  EXPECT_EQ(FsType(0).String(), "unknown NFS type");
  EXPECT_EQ(FsType(4).String(), "unknown NFS type");
  EXPECT_EQ(kNFSv3.GetNfsVersion().value, "3");
  EXPECT_EQ(kNFSv4.GetNfsVersion().value, "4.1");
  EXPECT_EQ(ErrorText(kNFS.GetNfsVersion().err), "does not have NFS version");
  EXPECT_EQ(ErrorText(kLocalFS.GetNfsVersion().err), "does not have NFS version");
  // 6 & 2 and 10 & 2 both leave 2, while 6 & 1 leaves 0.
  EXPECT_TRUE(kNFSv3.Is(kNFS));
  EXPECT_TRUE(kNFSv4.Is(kNFS));
  EXPECT_FALSE(kNFSv3.Is(kLocalFS));
  EXPECT_FALSE(FsType(0).Is(kLocalFS));
  EXPECT_EQ(kReadWrite.String(), "rw");
  EXPECT_EQ(kReadOnly.String(), "ro");
  EXPECT_EQ(AccessMode(2).String(), "unsupported access mode type");
  EXPECT_EQ(AccessMode(-1).String(), "unsupported access mode type");
}

}  // namespace
}  // namespace xoq
