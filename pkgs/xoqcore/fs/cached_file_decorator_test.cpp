#include "pkgs/xoqcore/fs/cached_file_decorator.h"

#include <gtest/gtest.h>

#include "testsupport/fakes/stub_file_for_test.h"

namespace xoq {
namespace {

TEST(CachedFileDecorator, ServesKeptAttributesUntilReload) {
  auto inner = std::make_shared<StubFile>("f");
  int reads = 0;
  auto dir_attrs = std::make_shared<AttributesBuilder>();
  dir_attrs->AddType(XOQType::kDirectory).AddSize(1);
  inner->on_attributes = [&] {
    ++reads;
    return Result<AttributesPtr>(dir_attrs);
  };
  CachedFileDecorator d;
  d.Inner = inner;
  d.Reload();
  EXPECT_EQ(d.Type(), XOQType::kDirectory);
  EXPECT_EQ(d.Attributes().value, dir_attrs);
  EXPECT_EQ(d.Attributes().value, dir_attrs);
  EXPECT_EQ(reads, 1);

  // A failed reload keeps the earlier kind and reports the failure.
  inner->on_attributes = [] { return Result<AttributesPtr>(kErrNotFound); };
  d.Reload();
  EXPECT_EQ(d.Attributes().err, kErrNotFound);
  EXPECT_EQ(d.Type(), XOQType::kDirectory);

  // Everything else passes to the held entry.
  EXPECT_EQ(d.Name(), "f");
  EXPECT_EQ(d.Path(), "/stub/f");
  EXPECT_EQ(d.ReadLink().value, "target");
}

}  // namespace
}  // namespace xoq
