// The sorted array set: the selection sort's exact order and survivors,
// sorted insertion, binary search, removal of another set's keys, copying.
#include "system/s_array_set.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace s_array_set_test {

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

// The sort against the literal selection sort on shapes that stress the
// replay: every key equal, already sorted, reversed, organ pipes, saw
// teeth, all keys distinct, two keys, runs of equal keys, and random sizes
// up to 5,000 records.
TEST(SArraySetTest, SortMatchesTheSelectionSortOnManyShapes) {
  std::mt19937 random(2323);
  using Shape = uint32_t (*)(uint32_t i, uint32_t n, std::mt19937& random);
  const struct {
    const char* name;
    Shape key;
  } shapes[] = {
      {"all equal", [](uint32_t, uint32_t, std::mt19937&) { return 7u; }},
      {"sorted", [](uint32_t i, uint32_t, std::mt19937&) { return i; }},
      {"reversed", [](uint32_t i, uint32_t n, std::mt19937&) { return n - i; }},
      {"sorted runs", [](uint32_t i, uint32_t, std::mt19937&) { return i / 7; }},
      {"reversed runs", [](uint32_t i, uint32_t n, std::mt19937&) { return (n - i) / 5; }},
      {"organ pipe", [](uint32_t i, uint32_t n, std::mt19937&) { return i < n / 2 ? i : n - i; }},
      {"saw teeth", [](uint32_t i, uint32_t, std::mt19937&) { return i % 13; }},
      {"two keys", [](uint32_t, uint32_t, std::mt19937& r) { return uint32_t(r() % 2); }},
      {"distinct", [](uint32_t, uint32_t, std::mt19937& r) { return uint32_t(r()); }},
      {"few keys", [](uint32_t, uint32_t, std::mt19937& r) { return uint32_t(r() % 5); }},
      {"many keys", [](uint32_t, uint32_t n, std::mt19937& r) { return uint32_t(r() % (n / 3 + 1)); }},
      {"extremes", [](uint32_t, uint32_t, std::mt19937& r) { return r() % 2 ? 0xFFFFFFFFu : 0u; }},
      {"almost sorted", [](uint32_t i, uint32_t, std::mt19937& r) { return r() % 16 ? i : uint32_t(r() % 64); }},
  };
  for (const auto& shape : shapes) {
    // The oracle is quadratic: sizes up to 5,000 for the shapes with the
    // longest runs of equal keys, where the replay does the most.
    const bool large = shape.key == shapes[0].key || shape.key == shapes[2].key || shape.key == shapes[7].key ||
                       shape.key == shapes[9].key;
    for (uint32_t n : {2u, 3u, 17u, uint32_t(random() % 800 + 2), uint32_t(random() % (large ? 5000 : 1200) + 1)}) {
      std::vector<Tagged> oracle;
      MSystem::SArraySet<Tagged> set;
      for (uint32_t i = 0; i < n; ++i) {
        const Tagged t{shape.key(i, n, random), i};
        oracle.push_back(t);
        set.Add(t);
      }
      SelectionSort(oracle);
      set.Sort();
      ASSERT_NO_FATAL_FAILURE(ExpectSame(oracle, set)) << shape.name << " n " << n;
      for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(set[i].tag, oracle[i].tag) << shape.name << " n " << n << " at " << i;
      // A second sort of a sorted set keeps it (the selection sort moves
      // nothing then).
      set.Sort();
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(set[i].tag, oracle[i].tag) << shape.name << " resorted at " << i;
    }
  }
}

// A set turned on itself: copied onto itself, removing its own keys,
// inserting and adding its own entries while the storage grows.
TEST(SArraySetTest, OperationsOnTheSetItself) {
  MSystem::SArraySet<Tagged> set;
  for (uint32_t key = 0; key < 8; ++key) set.InsertSorted({key * 2, key});
  set.Copy(set);
  ASSERT_EQ(set.GetLength(), 8u);
  for (uint32_t key = 0; key < 8; ++key) EXPECT_EQ(set[key].key, key * 2);
  set = set;
  ASSERT_EQ(set.GetLength(), 8u);
  // Its own entries (references into the storage) give their own index.
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(set.InsertSorted(set[i]), i);
    EXPECT_EQ(set.AddUnique(set[i]), i);
  }
  // The storage full, an entry of it appended: the reference must survive
  // the growth.
  MSystem::SArray<Tagged>& plain = set;
  while (set.GetLength() < set.GetCapacity()) set.InsertSorted({1000 + set.GetLength(), 0});
  const Tagged last = set[set.GetLength() - 1];
  plain.Add(set[set.GetLength() - 1]);
  EXPECT_EQ(set[set.GetLength() - 1].key, last.key);
  set.RemovePresent(set);
  EXPECT_EQ(set.GetLength(), 0u);
  set.Sort();
  set.Unique();
  EXPECT_EQ(set.Find({0, 0}), -1);
}

}  // namespace
