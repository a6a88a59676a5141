/*
 * Checks how a MultiError flattens, prints, matches and maps its members. Collections are built
 * with NewMultiError and Add, then passed on as a plain Error that points to the same object.
 * Later changes through either handle therefore show in both, which several checks rely on.
 */
#include "pkgs/xoqcore/common/multi_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xoq {
namespace {

TEST(MultiErrorTest, AddFlattensAndKeepsNulls) {
  Error a = NewError("a"), b = NewError("b"), c = NewError("c");
  auto two = NewMultiError();
  two->Add(b);
  two->Add(c);
  auto one = NewMultiError();
  one->Add(a);
  // Two members arrive here at once, giving three in total rather than a nested pair.
  one->Add(two);
  EXPECT_EQ(one->errors().size(), 3u);
  EXPECT_EQ(one->Message(), "a\nb\nc");

  auto with_null = NewMultiError();
  EXPECT_FALSE(with_null->HasErrors());
  EXPECT_EQ(with_null->Message(), "");
  with_null->Add(nullptr);
  EXPECT_TRUE(with_null->HasErrors());
  with_null->Add(NewError("x"));
  // The null counts for HasErrors but adds neither text nor a line feed.
  EXPECT_EQ(with_null->Message(), "x");
}

TEST(MultiErrorTest, IdentityThroughMembers) {
  Error target = NewError("target");
  auto m = NewMultiError();
  m->Add(nullptr);
  m->Add(NewError("other"));
  Error as_error = m;
  EXPECT_FALSE(Is(as_error, target));
  // The target now sits two levels down, inside a wrapper that is itself a member, so Is has to
  // descend through both.
  m->Add(Errorf("ctx: {}", Wrap(target)));
  EXPECT_TRUE(Is(as_error, target));
  EXPECT_TRUE(Is(Errorf("outer: {}", Wrap(as_error)), target));
}

TEST(MultiErrorTest, ForEachErrorTransforms) {
  Error a = NewError("a"), b = NewError("b");
  auto m = NewMultiError();
  m->Add(a);
  m->Add(b);
  Error in = m;
  Error out = ForEachError(in, [&](const Error& e) -> Error {
    // Compares identity, not text. Dropping a and wrapping b leaves one member.
    if (e == a) return nullptr;
    return Errorf("wrapped {}", Wrap(e));
  });
  EXPECT_EQ(out, in);  // the same collection
  EXPECT_EQ(out->Message(), "wrapped b");
  EXPECT_FALSE(Is(out, a));
  EXPECT_TRUE(Is(out, b));

  // Every member dropped: still the (empty) collection, still an error.
  Error emptied = ForEachError(in, [](const Error&) -> Error { return nullptr; });
  // The input here is the collection already reduced to "wrapped b", since the first transform
  // changed it in place.
  ASSERT_NE(emptied, nullptr);
  EXPECT_FALSE(AsMultiError(emptied)->HasErrors());

  // A plain error: the function's result.
  Error single = NewError("s");
  EXPECT_EQ(ForEachError(single, [&](const Error&) -> Error { return a; }), a);
  EXPECT_EQ(ForEachError(single, [](const Error&) -> Error { return nullptr; }), nullptr);
}

TEST(MultiErrorTest, ForEachErrorVisits) {
  auto m = NewMultiError();
  m->Add(NewError("1"));
  m->Add(nullptr);
  m->Add(NewError("2"));
  std::vector<std::string> seen;
  Error in = m;
  // The lambda returns nothing, which selects visiting, and it must cope with the null member
  // itself.
  Error out = ForEachError(in, [&](const Error& e) { seen.push_back(e ? e->Message() : "<nil>"); });
  EXPECT_EQ(out, in);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "<nil>", "2"}));
  EXPECT_EQ(m->errors().size(), 3u);

  seen.clear();
  Error single = NewError("s");
  // A single error is visited once and handed back unchanged.
  EXPECT_EQ(ForEachError(single, [&](const Error& e) { seen.push_back(e->Message()); }), single);
  EXPECT_EQ(seen, std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace xoq
