/*
 * Checks that sorting through the list adapters puts a std::list in byte order of a key while its
 * nodes stay where they are. NewListToListerAdapter turns a list and a key function into a lister,
 * ListerToSortInterfaceAdapter wraps that lister for SortByBytes, and the list itself is then read
 * back. The view is built from a raw pointer, so the lister has to outlive it.
 */
#include "pkgs/xoqcore/common/list_adapters.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

namespace xoq {
namespace {

// The ids number the entries in their starting order, so the sorted ids show that whole values
// moved, not just names.
struct Entry {
  std::string name;
  int id;
};

TEST(ListAdaptersTest, SortReordersValuesAlongTheList) {
  std::list<Entry> entries = {{"b", 1}, {"ab", 2}, {"a", 3}, {"B", 4}, {"", 5}};
  const Entry* first_node = &entries.front();
  auto lister = NewListToListerAdapter<Entry>(&entries, [](const Entry& e) { return std::string_view(e.name); });
  ASSERT_EQ(lister->Len(), 5u);
  EXPECT_EQ(lister->Bytes(1), "ab");
  ListerToSortInterfaceAdapter view(lister.get());
  EXPECT_TRUE(view.Less(2, 1));   // "a" before "ab": a prefix comes first
  EXPECT_TRUE(view.Less(3, 0));   // "B" before "b": plain bytes
  EXPECT_FALSE(view.Less(0, 0));
  SortByBytes(view);
  std::vector<std::string> names;
  std::vector<int> ids;
  for (const Entry& e : entries) {
    names.push_back(e.name);
    ids.push_back(e.id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "ab", "b"}));
  EXPECT_EQ(ids, (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(&entries.front(), first_node);  // nodes stay, values move
}

TEST(ListAdaptersTest, NoListAndRandomOrders) {
  auto none = NewListToListerAdapter<Entry>(nullptr, [](const Entry& e) { return std::string_view(e.name); });
  // A null list counts as empty, and sorting it below only has to return.
  EXPECT_EQ(none->Len(), 0u);
  ListerToSortInterfaceAdapter empty_view(none.get());
  SortByBytes(empty_view);

  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    std::list<std::string> l;
    const int n = static_cast<int>(rng() % 40);
    // One to three letters from a to d give 84 possible strings, so lists of up to 39 entries can
    // hold duplicates as well.
    for (int i = 0; i < n; ++i) l.push_back(std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 4)));
    std::vector<std::string> want(l.begin(), l.end());
    std::sort(want.begin(), want.end());
    auto lister = NewListToListerAdapter<std::string>(&l, [](const std::string& s) { return std::string_view(s); });
    ListerToSortInterfaceAdapter view(lister.get());
    SortByBytes(view);
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.end()), want);
  }
}

}  // namespace
}  // namespace xoq
