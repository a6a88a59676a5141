#include "pkgs/xoqcore/fs/cached_file_decorator.h"

#include <gtest/gtest.h>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fakes/fake_file.h"

namespace xoq {
namespace {

// An entry that counts its attribute reads.
class CountingFile final : public testsupport::FakeFile {
 public:
  using FakeFile::FakeFile;
  Result<AttributesPtr> Attributes() override {
    ++reads;
    return FakeFile::Attributes();
  }
  int reads = 0;
};

TEST(CachedFileDecorator, ServesKeptAttributesUntilReload) {
  auto inner = std::make_shared<CountingFile>("f");
  auto dir_attrs = std::make_shared<AttributesBuilder>();
  dir_attrs->AddType(XOQType::kDirectory).AddSize(1);
  inner->attributes = AttributesPtr(dir_attrs);
  inner->link_target = std::string("target");
  CachedFileDecorator d;
  d.Inner = inner;
  d.Reload();
  EXPECT_EQ(d.Type(), XOQType::kDirectory);
  EXPECT_EQ(d.Attributes().value, dir_attrs);
  EXPECT_EQ(d.Attributes().value, dir_attrs);
  EXPECT_EQ(inner->reads, 1);

  // A failed reload keeps the earlier kind and reports the failure.
  inner->attributes = kErrNotFound;
  d.Reload();
  EXPECT_EQ(d.Attributes().err, kErrNotFound);
  EXPECT_EQ(d.Type(), XOQType::kDirectory);

  // Everything else passes to the held entry.
  EXPECT_EQ(d.Name(), "f");
  EXPECT_EQ(d.Path(), "/f");
  EXPECT_EQ(d.ReadLink().value, "target");
}

}  // namespace
}  // namespace xoq
