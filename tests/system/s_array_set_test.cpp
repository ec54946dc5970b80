// The sorted array set: the selection sort's exact order and survivors,
// sorted insertion, binary search, removal of another set's keys, copying.
#include "system/s_array_set.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A key with a tag that takes no part in the order, as a selection point's
// weight.
struct Tagged {
  uint32_t key;
  uint32_t tag;
  bool operator<(const Tagged& o) const { return key < o.key; }
  bool operator==(const Tagged& o) const { return key == o.key; }
};

// The sort as written: for each position the first smallest remaining
// entry is swapped in.
void SelectionSort(std::vector<Tagged>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < v.size(); ++j)
      if (v[j] < v[best]) best = j;
    std::swap(v[i], v[best]);
  }
}

std::vector<Tagged> Contents(const MSystem::SArraySet<Tagged>& set) {
  return std::vector<Tagged>(set.GetData(), set.GetData() + set.GetLength());
}

void ExpectSame(const std::vector<Tagged>& expected, const MSystem::SArraySet<Tagged>& set) {
  ASSERT_EQ(set.GetLength(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(set[i].key, expected[i].key) << "at " << i;
    EXPECT_EQ(set[i].tag, expected[i].tag) << "at " << i;
  }
}

TEST(SArraySetTest, SortAndUniqueMatchTheSelectionSortOnRandomSets) {
  std::mt19937 random(232);
  for (uint32_t round = 0; round < 16; ++round) {
    const uint32_t n = round < 10 ? round : random() % 2000 + 1;
    const uint32_t keys = random() % 6 + 1;  // few distinct keys: long runs of equals
    std::vector<Tagged> oracle;
    MSystem::SArraySet<Tagged> set;
    for (uint32_t i = 0; i < n; ++i) {
      Tagged t{static_cast<uint32_t>(random() % keys), i};
      oracle.push_back(t);
      set.Add(t);
    }
    SelectionSort(oracle);
    set.Sort();
    ExpectSame(oracle, set);
    std::vector<Tagged> survivors;
    for (const Tagged& t : oracle)
      if (survivors.empty() || !(survivors.back() == t)) survivors.push_back(t);
    set.Unique();
    ExpectSame(survivors, set);
  }
}

TEST(SArraySetTest, SelectionSortChoosesWhichEqualKeySurvives) {
  // [B1, B2, A]: A is swapped to the front, B1 goes to the back, B2 stays first.
  struct Case {
    std::vector<Tagged> input;
    std::vector<Tagged> sorted;
    std::vector<Tagged> unique;
  } cases[] = {
      {{{2, 1}, {2, 2}, {1, 0}}, {{1, 0}, {2, 2}, {2, 1}}, {{1, 0}, {2, 2}}},
      {{{5, 1}, {5, 2}, {5, 3}}, {{5, 1}, {5, 2}, {5, 3}}, {{5, 1}}},
      {{{3, 1}, {1, 2}, {3, 3}, {1, 4}}, {{1, 2}, {1, 4}, {3, 3}, {3, 1}}, {{1, 2}, {3, 3}}},
      {{}, {}, {}},
      {{{9, 9}}, {{9, 9}}, {{9, 9}}},
  };
  for (const Case& c : cases) {
    MSystem::SArraySet<Tagged> set;
    for (const Tagged& t : c.input) set.Add(t);
    set.Sort();
    ExpectSame(c.sorted, set);
    set.Unique();
    ExpectSame(c.unique, set);
  }
}

TEST(SArraySetTest, SortedInsertFindAndAddUnique) {
  MSystem::SArraySet<Tagged> set;
  for (uint32_t key : {5u, 1u, 9u, 5u, 3u, 1u}) set.InsertSorted({key, key * 10});
  ASSERT_EQ(set.GetLength(), 4u);
  const uint32_t expected[] = {1, 3, 5, 9};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(set[i].key, expected[i]);
  // A present key is not inserted again and keeps its first record.
  EXPECT_EQ(set.InsertSorted({5, 777}), 2u);
  EXPECT_EQ(set[2].tag, 50u);
  const struct {
    uint32_t key;
    int32_t index;
  } finds[] = {{0, -1}, {1, 0}, {3, 1}, {4, -1}, {5, 2}, {9, 3}, {10, -1}};
  for (const auto& f : finds) EXPECT_EQ(set.Find({f.key, 0}), f.index) << f.key;
  EXPECT_EQ(MSystem::SArraySet<Tagged>().Find({1, 0}), -1);

  MSystem::SArraySet<Tagged> loose;
  EXPECT_EQ(loose.AddUnique({4, 1}), 0u);
  EXPECT_EQ(loose.AddUnique({2, 2}), 1u);
  EXPECT_EQ(loose.AddUnique({4, 3}), 0u);  // present: not appended
  ASSERT_EQ(loose.GetLength(), 2u);
  EXPECT_EQ(loose[0].tag, 1u);
}

TEST(SArraySetTest, RemovePresentAndCopy) {
  MSystem::SArraySet<Tagged> set, other;
  for (uint32_t key : {1u, 2u, 3u, 4u, 5u, 6u}) set.Add({key, key});
  for (uint32_t key : {0u, 2u, 5u, 6u, 8u}) other.Add({key, 0});
  set.RemovePresent(other);
  std::vector<Tagged> left = Contents(set);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].key, 1u);
  EXPECT_EQ(left[1].key, 3u);
  EXPECT_EQ(left[2].key, 4u);
  set.RemovePresent(set);
  EXPECT_EQ(set.GetLength(), 0u);

  MSystem::SArraySet<Tagged> copy;
  copy.Copy(other);
  ExpectSame(Contents(other), copy);
  copy.Copy(MSystem::SArraySet<Tagged>());
  EXPECT_EQ(copy.GetLength(), 0u);
  EXPECT_TRUE(copy.IsNull());  // an empty source frees the buffer
}

}  // namespace
