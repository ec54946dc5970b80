#include <gtest/gtest.h>

#include <vector>

#include "zsl/e_ptr_array.h"

namespace {

// Records the order in which objects die.
struct Tracked {
  explicit Tracked(int v, std::vector<int>* log) : value(v), deaths(log) {}
  ~Tracked() { deaths->push_back(value); }
  int value;
  std::vector<int>* deaths;
};

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace

TEST(EPtrArray, AutomaticGrowthAndExplicitSteps) {
  EPtrArray a;
  std::vector<uint32_t> capacities;
  for (uintptr_t i = 1; i <= 40; ++i) {
    uint32_t before = a.GetCapacity();
    EXPECT_EQ(a.Add(P(i)), static_cast<int32_t>(i - 1));
    if (a.GetCapacity() != before) capacities.push_back(a.GetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 4, 6, 9, 12, 18, 27, 39, 57}));
  EXPECT_EQ(a.GetAt(39), P(40));
  EXPECT_EQ(a.GetAt(40), nullptr);

  EPtrArray b, c;
  b.SetSize(8, 4);
  c.SetSize(10, 4);
  EXPECT_EQ(b.GetCapacity(), 12u);
  EXPECT_EQ(c.GetCapacity(), 12u);
}

TEST(EPtrArray, SetInsertRemoveAndFind) {
  EPtrArray a;
  EXPECT_TRUE(a.SetAt(7, P(8)));
  EXPECT_EQ(a.GetCount(), 8u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(a.GetAt(i), nullptr);
  EXPECT_EQ(a.Find(P(8)), 7);
  EXPECT_EQ(a.Find(P(9)), -1);

  EPtrArray b;
  for (uintptr_t i = 1; i <= 5; ++i) b.Add(P(i));
  b.InsertAt(1, P(10));      // 1 10 2 3 4 5
  b.InsertAt(8, P(11));      // past the end: null at 6 and 7
  EXPECT_EQ(b.GetCount(), 9u);
  EXPECT_EQ(b.GetAt(1), P(10));
  EXPECT_EQ(b.GetAt(2), P(2));
  EXPECT_EQ(b.GetAt(7), nullptr);
  b.Swap(0, 8);
  EXPECT_EQ(b.GetAt(0), P(11));
  uint32_t capacity = b.GetCapacity();
  b.RemoveBetween(2, 100);
  EXPECT_EQ(b.GetCount(), 2u);
  EXPECT_EQ(b.GetCapacity(), capacity);
  b.RemoveBetween(5, 1);  // out of range: nothing
  EXPECT_EQ(b.GetCount(), 2u);
}

TEST(EObjArray, DeletesElementsLastFirst) {
  std::vector<int> deaths;
  {
    EObjArray<Tracked> a;
    for (int i = 0; i < 4; ++i) a.Add(new Tracked(i, &deaths));
    a.RemoveAt(1);
    EXPECT_EQ(deaths, std::vector<int>{1});
    EXPECT_EQ(a.GetAt(1)->value, 2);
  }
  EXPECT_EQ(deaths, (std::vector<int>{1, 3, 2, 0}));
}

TEST(ETagSortArray, KeepsTagOrderAndOwnsObjects) {
  std::vector<int> deaths;
  ETagSortArray<int32_t, Tracked> a;
  for (int tag : {50, 10, 30, 20, 40}) a.SetAt(tag, new Tracked(tag, &deaths));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*a.GetTagAt(i), static_cast<int32_t>(10 * (i + 1)));
  uint32_t index = 99;
  ASSERT_NE(a.GetAt(30, &index), nullptr);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(a.GetAt(35), nullptr);

  // An equal tag replaces (and deletes) the object, the count stays.
  EXPECT_EQ(a.SetAt(30, new Tracked(300, &deaths)), 2);
  EXPECT_EQ(deaths, std::vector<int>{30});
  EXPECT_EQ(a.GetCount(), 5u);
  EXPECT_EQ(a.GetAt(30)->value, 300);

  // AddSorted keeps equal tags side by side.
  EXPECT_EQ(a.AddSorted(60, new Tracked(60, &deaths)), 5);
  EXPECT_EQ(a.AddSorted(15, new Tracked(15, &deaths)), 1);
  EXPECT_EQ(a.AddSorted(60, new Tracked(61, &deaths)), 7);

  EXPECT_TRUE(a.RemoveAt(20));
  EXPECT_FALSE(a.RemoveAt(21));
  EXPECT_EQ(deaths, (std::vector<int>{30, 20}));
  a.RemoveAll();
  EXPECT_EQ(deaths.size(), 9u);
  EXPECT_EQ(a.GetCount(), 0u);
}
