#include "system/s_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"
#include "system/zsl_stub.h"


namespace s_array_test {
using MSystem::SArray;
using MSystem::SObjectArray;
using MSystem::SPointerArray;
using MSystem::SStrSortObjectArray;
using MSystem::SString;

// Counts live instances, so deletions by the owning arrays can be seen.
struct Tracked {
  static int s_live;
  int value;
  explicit Tracked(int v) : value(v) { ++s_live; }
  Tracked(const Tracked& o) : value(o.value) { ++s_live; }
  ~Tracked() { --s_live; }
};
int Tracked::s_live = 0;

struct Record24 {
  uint64_t a, b, c;
};


TEST(SArrayTest, GrowthFollowsTheAmortisedRule) {
  struct Case {
    uint32_t from, request, capacity;
  } cases[] = {{0, 1, 8}, {8, 9, 16}, {0, 20, 24}, {16, 17, 24}, {24, 25, 40}, {40, 41, 64}, {64, 65, 96}, {0, 0, 0}};
  for (const Case& c : cases) {
    SArray<uint8_t> a;
    if (c.from) a.Reserve(c.from);
    a.SetLength(c.request);
    EXPECT_EQ(a.GetCapacity(), c.capacity) << c.from << " -> " << c.request;
  }
  SArray<Record24> records;
  std::vector<uint32_t> seen;
  for (uint32_t i = 0; i < 217; ++i) {
    records.Add(Record24{i, i, i});
    if (seen.empty() || seen.back() != records.GetCapacity()) seen.push_back(records.GetCapacity());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{8, 16, 24, 40, 64, 96, 144, 216, 328}));
  for (uint32_t i = 0; i < 217; ++i) ASSERT_EQ(records[i].c, i);
}

TEST(SArrayTest, LengthStorageAndZeroFill) {
  SArray<uint32_t> a;
  EXPECT_TRUE(a.IsNull());
  a.SetLength(5);
  for (uint32_t i = 0; i < 5; ++i) a[i] = 0xAAAAAAAA;
  a.SetLength(0);
  EXPECT_EQ(a.GetCapacity(), 8u);
  EXPECT_FALSE(a.IsNull());
  a.SetLength(5);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0u);
  a.Reserve(3);  // never shrinks
  EXPECT_EQ(a.GetCapacity(), 8u);
  a.Reserve(11);  // exact
  EXPECT_EQ(a.GetCapacity(), 11u);
  EXPECT_EQ(a.GetAt(4), 0u);
  EXPECT_EQ(a.GetAt(5), 0u);
  a.FreeStorage();
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.GetCapacity(), 0u);
}

TEST(SArrayTest, CopiesAllocateExactlyAndDropEmptyStorage) {
  SArray<uint16_t> a;
  a.Reserve(30);
  SArray<uint16_t> emptyCopy(a);
  EXPECT_TRUE(emptyCopy.IsNull());
  a.Add(7);
  a.Add(9);
  SArray<uint16_t> copy(a);
  EXPECT_EQ(copy.GetCapacity(), 30u);
  EXPECT_EQ(copy.GetLength(), 2u);
  EXPECT_EQ(copy[1], 9);
  SArray<uint16_t> target;
  target.Reserve(50);
  target = a;
  EXPECT_EQ(target.GetCapacity(), 50u);  // not shrunk
  EXPECT_EQ(target.GetLength(), 2u);
  target = SArray<uint16_t>();
  EXPECT_TRUE(target.IsNull());
  a = a;
  EXPECT_EQ(a.GetLength(), 2u);
}

static void* RefuseBlock(size_t) { return nullptr; }
static void* RefuseGrowth(void*, size_t) { return nullptr; }

// TryReserve answers false, keeping the array as it was, where Reserve
// would end the process.
TEST(SArrayTest, TryReserveAnswersFalseWhenTheMemoryCannotBeHad) {
  SArray<char16_t> units;
  units.Add(u'a');
  const char16_t* before = units.GetData();
  uint32_t capacity = units.GetCapacity();
  auto* savedMalloc = zsl_stub_malloc;
  auto* savedRealloc = zsl_stub_relloc;
  zsl_stub_malloc = RefuseBlock;
  zsl_stub_relloc = RefuseGrowth;
  bool grown = units.TryReserve(1000);
  SArray<char16_t> empty;
  bool made = empty.TryReserve(1000);
  zsl_stub_malloc = savedMalloc;
  zsl_stub_relloc = savedRealloc;
  EXPECT_FALSE(grown);
  EXPECT_FALSE(made);
  EXPECT_EQ(empty.GetCapacity(), 0u);
  EXPECT_EQ(units.GetData(), before);
  EXPECT_EQ(units.GetCapacity(), capacity);
  ASSERT_EQ(units.GetLength(), 1u);
  EXPECT_EQ(units[0], u'a');
  EXPECT_TRUE(units.TryReserve(100));
  EXPECT_EQ(units.GetCapacity(), 100u);
  EXPECT_EQ(units[0], u'a');
  EXPECT_TRUE(units.TryReserve(50));
  EXPECT_EQ(units.GetCapacity(), 100u);
}

TEST(SArrayTest, InsertAndRemoveClampTheirIndices) {
  SArray<int> a;
  a.RemoveAt(0);  // empty: nothing
  a.Add(1);
  a.Add(2);
  EXPECT_EQ(a.Insert(99, 3), 2u);  // beyond the end appends
  EXPECT_EQ(a.Insert(0, 0), 0u);
  a.InsertSpace(2, 2);
  EXPECT_EQ(std::vector<int>(a.GetData(), a.GetData() + a.GetLength()), (std::vector<int>{0, 1, 0, 0, 2, 3}));
  a.RemoveBetween(4, 100);
  EXPECT_EQ(a.GetLength(), 4u);
  a.RemoveBetween(9, 1);
  a.RemoveAt(1);
  EXPECT_EQ(std::vector<int>(a.GetData(), a.GetData() + a.GetLength()), (std::vector<int>{0, 0, 0}));
  // Adding an element of the array itself while it grows.
  SArray<int> b;
  for (int i = 0; i < 8; ++i) b.Add(i + 1);
  b.Add(b[7]);
  EXPECT_EQ(b[8], 8);
  int x = 5;
  SPointerArray<int> pointers;
  pointers.Add(&x);
  EXPECT_EQ(pointers.IndexOf(&x), 0);
  EXPECT_EQ(static_cast<uint32_t>(pointers.IndexOf(nullptr)), 0xFFFFFFFFu);
  EXPECT_EQ(pointers.GetAt(3), nullptr);
}

TEST(SObjectArrayTest, DeletesWhatItOwns) {
  {
    SObjectArray<Tracked> a;
    for (int i = 0; i < 5; ++i) a.Add(new Tracked(i));
    a.Add(nullptr);
    EXPECT_EQ(Tracked::s_live, 5);
    a.RemoveBetween(1, 2);
    EXPECT_EQ(Tracked::s_live, 3);
    EXPECT_EQ(a.GetAt(1)->value, 3);
    a.SetAt(0, new Tracked(10));  // replaces and deletes slot 0
    EXPECT_EQ(Tracked::s_live, 3);
    a.SetAt(9, new Tracked(11));  // grows with null slots
    EXPECT_EQ(a.GetLength(), 10u);
    EXPECT_EQ(a.GetAt(7), nullptr);
    a.SetLength(2);
    EXPECT_EQ(Tracked::s_live, 2);
    EXPECT_EQ(a.GetCapacity(), 16u);
  }
  EXPECT_EQ(Tracked::s_live, 0);
}

TEST(SObjectArrayTest, StringArraysCopyDeeply) {
  SObjectArray<SString> a;
  a.Add(new SString(u"one"));
  a.Add(nullptr);
  a.Add(new SString(u"three"));
  SObjectArray<SString> b;
  b.Add(new SString(u"old"));
  b.Add(new SString(u"old2"));
  b.Add(new SString(u"old3"));
  b.Add(new SString(u"old4"));
  b.Copy(a);
  ASSERT_EQ(b.GetLength(), 3u);
  EXPECT_NE(b.GetAt(0), a.GetAt(0));
  EXPECT_TRUE(*b.GetAt(0) == u"one");
  EXPECT_EQ(b.GetAt(1), nullptr);
  b.InsertFrom(1, b);  // from itself
  ASSERT_EQ(b.GetLength(), 6u);
  EXPECT_TRUE(*b.GetAt(1) == u"one");
  EXPECT_EQ(b.GetAt(2), nullptr);
  EXPECT_TRUE(*b.GetAt(3) == u"three");
  EXPECT_TRUE(*b.GetAt(5) == u"three");
}

TEST(SStrSortObjectArrayTest, KeepsTagOrderAndFindsByBisection) {
  SStrSortObjectArray<Tracked> a;
  const char16_t* keys[] = {u"a", u"B", u"ab", u"", u"b", u"aa"};
  for (int i = 0; i < 6; ++i) a.SetAt(keys[i], new Tracked(i));
  const char16_t* order[] = {u"", u"B", u"a", u"aa", u"ab", u"b"};
  ASSERT_EQ(a.GetLength(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(a.GetTagAt(i) == order[i]) << i;
  EXPECT_EQ(a.FindIndex(nullptr), 0);  // the empty tag only
  EXPECT_EQ(a.Find(u"ab")->value, 2);
  EXPECT_EQ(a.Find(u"c"), nullptr);
  EXPECT_EQ(a.FindIndex(u"A"), -1);

  EXPECT_EQ(a.SetAt(u"aa", new Tracked(20)), 3u);  // replaced in place
  EXPECT_EQ(Tracked::s_live, 6);
  EXPECT_EQ(a.Find(u"aa")->value, 20);
  EXPECT_EQ(a.Insert(u"aa", new Tracked(21)), 3u);  // before the equal one
  EXPECT_EQ(a.GetValueAt(3)->value, 21);
  EXPECT_EQ(a.GetValueAt(4)->value, 20);
  a.RemoveBetween(4, 100);
  EXPECT_EQ(a.GetLength(), 4u);
  EXPECT_EQ(Tracked::s_live, 4);

  SStrSortObjectArray<Tracked> b;
  b.SetAt(u"x", new Tracked(1));
  EXPECT_EQ(b.FindIndex(nullptr), -1);
  EXPECT_EQ(b.SetAt(nullptr, new Tracked(2)), 0u);  // a null key sorts first
}

TEST(SStrSortObjectArrayTest, LeavesNothingBehind) {
  { SStrSortObjectArray<Tracked> a; for (int i = 0; i < 50; ++i) a.Insert(SString(int64_t{i % 7}, 0, 10).GetString(), new Tracked(i)); }
  EXPECT_EQ(Tracked::s_live, 0);
}

}  // namespace s_array_test
