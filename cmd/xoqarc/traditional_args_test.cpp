#include "cmd/xoqarc/traditional_args.h"

#include <gtest/gtest.h>

namespace xoq::xoqarc {
namespace {

using Args = std::vector<std::string>;

TEST(TraditionalArgsTest, Rewrite) {
  struct Case {
    Args in;
    Args out;  // empty when the rewrite fails
    const char* err = "";
  };
  const Case cases[] = {
      {{"xoqarc", "cvf", "a.tar", "d"}, {"xoqarc", "-c", "-v", "-f", "a.tar", "d"}},
      {{"xoqarc", "xfC", "a.tar", "/dst", "m"}, {"xoqarc", "-x", "-f", "a.tar", "-C", "/dst", "m"}},
      {{"xoqarc", "tvzf", "a.tgz"}, {"xoqarc", "-t", "-v", "-z", "-f", "a.tgz"}},
      // Left to the parser: a first argument with a dash, or a single word.
      {{"xoqarc", "-cvf", "a.tar"}, {"xoqarc", "-cvf", "a.tar"}},
      {{"xoqarc", "--list"}, {"xoqarc", "--list"}},
      {{"xoqarc"}, {"xoqarc"}},
      // An empty first argument disappears.
      {{"xoqarc", "", "-t"}, {"xoqarc", "-t"}},
      // Letters and values are taken in order; the rest follow unchanged.
      {{"xoqarc", "fX", "a.tar", "ex", "-v", "m"}, {"xoqarc", "-f", "a.tar", "-X", "ex", "-v", "m"}},
      {{"xoqarc", "tHf", "pax", "a"}, {"xoqarc", "-t", "-H", "pax", "-f", "a"}},
      // A value may itself look like an option.
      {{"xoqarc", "tf", "-t"}, {"xoqarc", "-t", "-f", "-t"}},
      // Code points, not bytes.
      {{"xoqarc", "t\xc3\xa9"}, {"xoqarc", "-t", "-\xc3\xa9"}},
      {{"xoqarc", "tf"}, {}, "Old option 'f' requires an argument."},
      {{"xoqarc", "xfC", "a.tar"}, {}, "Old option 'C' requires an argument."},
  };
  for (const Case& c : cases) {
    Result<Args> r = fixTraditionalUsageOptions(c.in, "CXfH");
    if (c.out.empty()) {
      EXPECT_EQ(ErrorText(r.err), c.err);
      continue;
    }
    EXPECT_EQ(r.err, nullptr) << ErrorText(r.err);
    EXPECT_EQ(r.value, c.out);
  }
}

TEST(TraditionalArgsTest, RawArgumentScans) {
  struct Case {
    Args args;
    bool root;
    bool owner, perms;
  };
  const Case cases[] = {
      {{"xoqarc", "-x"}, false, false, false},
      {{"xoqarc", "-x"}, true, true, true},
      {{"xoqarc", "--same-owner", "--no-same-owner"}, true, false, true},
      {{"xoqarc", "--no-same-owner", "--same-owner"}, false, true, false},
      {{"xoqarc", "-x", "-p", "-f", "a"}, false, false, true},
      {{"xoqarc", "-xpf", "a.tar"}, false, false, true},
      // Any word with a single dash and a "p": an archive or member name.
      {{"xoqarc", "-x", "-f", "-p.tar"}, false, false, true},
      {{"xoqarc", "-x", "--", "-up"}, false, false, true},
      {{"xoqarc", "--preserve-permissions"}, false, false, true},
      {{"xoqarc", "--same-permissions", "--no-same-permissions"}, true, true, false},
      {{"xoqarc", "--no-same-permissions", "-p"}, true, true, true},
      // Not a single dash, or too short.
      {{"xoqarc", "--xp", "-"}, false, false, false},
      {{"xoqarc", "p"}, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSameOwnerFlag(c.args, c.root), c.owner) << c.args.back();
    EXPECT_EQ(GetSamePermissionsFlag(c.args, c.root), c.perms) << c.args.back();
  }
}

}  // namespace
}  // namespace xoq::xoqarc
