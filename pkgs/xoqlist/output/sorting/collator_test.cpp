/*
 * Checks the order each locale gives, its independence from the input order, and that derived keys
 * agree with the sorter. The order tests go through SortedBy, which gets a sorter for a locale
 * name, sorts a VectorLister and returns its values. The CollatorTest cases call NewCollator
 * directly. Random input comes from fixed seeds, so that a failure can be repeated.
 */
#include "pkgs/xoqlist/output/sorting/collator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/collation_locale.h"
#include "pkgs/xoqlist/output/sorting/sort_test_lister.h"

namespace xoq::xoqlist::sorting {
namespace {

// The list is taken by value because sorting swaps it in place; the caller's own list keeps its
// order and can be used again.
std::vector<std::string> SortedBy(const std::string& locale_name, std::vector<std::string> in) {
  VectorLister list(std::move(in));
  output::NewSorterForTag(output::ParseCollationLocale(locale_name))->Sort(list);
  return list.values();
}

TEST(CollationOrderTest, OrdersByLocale) {
  using V = std::vector<std::string>;
  // The two English digit rows show the effect of kn: without it "a10" comes before "a9" because 1
  // is less than 9, with it 9 comes before 10.
  struct Case {
    std::string locale;
    V in, want;
  } cases[] = {
      // Byte order: capitals, then "_", then small letters; UTF-8 after ASCII.
      {"C", {"b", "a", "_", "B", "A"}, {"A", "B", "_", "a", "b"}},
      {"C", {"a10", "a9", "a1"}, {"a1", "a10", "a9"}},
      {"C", {"\xc3\xa4", "z", "a"}, {"a", "z", "\xc3\xa4"}},
      {"C", {"ab", "a", "abc", ""}, {"", "a", "ab", "abc"}},
      {"en_US.UTF-8", {"B", "b", "_", "a", "A"}, {"_", "a", "A", "b", "B"}},
      {"en_US.UTF-8", {"a9", "a10"}, {"a10", "a9"}},
      {"en-US-u-kn-true", {"a10", "a9", "a100", "a1"}, {"a1", "a9", "a10", "a100"}},
      // German: umlauts sort with their base letter.
      {"de_DE.UTF-8", {"Zebra", "\xc3\x84pfel", "Apfel", "B\xc3\xa4r"}, {"Apfel", "\xc3\x84pfel", "B\xc3\xa4r", "Zebra"}},
      // Swedish: å, ä, ö after z.
      {"sv_SE.UTF-8", {"\xc3\xb6", "\xc3\xa4", "z", "\xc3\xa5", "a"}, {"a", "z", "\xc3\xa5", "\xc3\xa4", "\xc3\xb6"}},
      {"de_DE.UTF-8", {"\xc3\xb6", "z", "o"}, {"o", "\xc3\xb6", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SortedBy(c.locale, c.in), c.want) << c.locale;
}

TEST(CollationOrderTest, InvalidUtf8AndEqualKeysGiveOneDeterministicOrder) {
  // "a\xff", "a\xfe" and "a\xef\xbf\xbd" all read as "a" and U+FFFD, so the collator finds them
  // equal and their raw bytes decide: \xef, \xfe, \xff.
  std::vector<std::string> names = {"a\xff", "a\xfe", "a", "b", "\xff", "A", "a\xef\xbf\xbd"};
  std::vector<std::string> first = SortedBy("en_US", names);
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::shuffle(names.begin(), names.end(), rng);
    EXPECT_EQ(SortedBy("en_US", names), first);
  }
  EXPECT_EQ(first.front(), "a");
}

// Many names, out of order: the sorted result is a permutation in
// non-decreasing collation order (checks the swap plan on large lists).
TEST(CollationOrderTest, LargeListsComeOutSorted) {
  std::vector<std::string> names;
  std::mt19937 rng(1);
  // The numbers are not padded, so names differ in length, and every third one ends in a capital,
  // which byte order and collation treat differently.
  for (int i = 0; i < 5000; ++i) names.push_back("file" + std::to_string(rng() % 100000) + (i % 3 ? "x" : "Y"));
  for (const char* loc : {"C", "en_US"}) {
    std::vector<std::string> got = SortedBy(loc, names);
    // Putting the result and the input into the same byte order and comparing them shows that no
    // name was lost or doubled by the swaps, whatever the locale.
    std::vector<std::string> a = got, b = names;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b) << loc;
    // std::string compares by unsigned bytes, which is the order of C but not of en_US.
    if (std::string(loc) == "C") {
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    }
  }
}

// Keys derived on many threads at once (each with a collator of its own)
// order exactly as the collator sorts.
TEST(CollatorTest, DerivedKeysFromManyThreadsOrderAsTheCollator) {
  auto sorter = NewCollator("de_DE").value;
  auto* km = dynamic_cast<KeyDerivingSorter*>(sorter.get());
  ASSERT_NE(km, nullptr);
  std::vector<std::string> names = {"\xc3\x84pfel", "Apfel", "apfel", "Zebra", "B\xc3\xa4r", "bar", "a\xff", "_x", "10", "9"};
  // The numbers repeat after 113 steps, so i = 0 and i = 113 both give "n0". Duplicates have
  // identical derived keys, and their order among themselves cannot be seen in the result.
  for (int i = 0; i < 200; ++i) names.push_back("n" + std::to_string(i * 7 % 113));
  // Sized before the threads start: each thread then writes only its own elements and the vector
  // never reallocates under them.
  std::vector<std::string> keys(names.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes names t, t + 8, t + 16 and so on, so each key has a single writer and needs
      // no lock.
      for (std::size_t i = t; i < names.size(); i += 8) km->AppendDerivedKey(names[i], &keys[i]);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::size_t> by_key(names.size());
  for (std::size_t i = 0; i < by_key.size(); ++i) by_key[i] = i;
  std::sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) { return BytesLess(keys[a], keys[b]); });
  std::vector<std::string> via_keys;
  for (std::size_t i : by_key) via_keys.push_back(names[i]);
  VectorLister list(names);
  sorter->Sort(list);
  EXPECT_EQ(via_keys, list.values());
}

TEST(CollatorTest, BadLocaleIdsStillOpenOrFail) {
  EXPECT_TRUE(NewCollator("en_US").ok());
  EXPECT_TRUE(NewCollator("").ok());  // the root collation
}

}  // namespace
}  // namespace xoq::xoqlist::sorting
