#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "zsl/e_ptr_array.h"
#include "zsl/zsl_heap.h"

namespace e_ptr_array_test {

// Every test checks that the arrays give back all their blocks.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }
  void TearDown() override { EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used); }
  uint32_t m_used = 0;
};

// Distinct fake pointers for arrays that own nothing.
void* P(uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

std::vector<uintptr_t> Contents(const EPtrArray& a) {
  std::vector<uintptr_t> out;
  for (uint32_t i = 0; i < a.GetCount(); ++i) out.push_back(reinterpret_cast<uintptr_t>(a.GetAt(i)) / 16);
  return out;
}

// An element that records its deletion and can run an action while dying.
class Item : public ZSLObject {
 public:
  Item(int id, std::vector<int>* log) : m_id(id), m_log(log) {}
  // An item with an owner takes itself out of the owner's array when it is
  // deleted, and the dropped number of items below it as well (undeleted).
  ~Item() override {
    m_log->push_back(m_id);
    if (!m_owner) return;
    int32_t at = m_owner->Find(this);
    if (at >= 0 && static_cast<uint32_t>(at) >= m_dropBelow)
      m_owner->RemoveBetween(static_cast<uint32_t>(at) - m_dropBelow, m_dropBelow + 1);
  }
  int m_id;
  std::vector<int>* m_log;
  EPtrArray* m_owner = nullptr;
  uint32_t m_dropBelow = 0;
};


TEST_F(ArrayTest, AutomaticGrowthIsHalfTheCount) {
  EPtrArray a;
  EXPECT_EQ(a.GetCapacity(), 0u);
  std::vector<uint32_t> capacities;
  for (uintptr_t i = 0; i < 57; ++i) {
    uint32_t before = a.GetCapacity();
    EXPECT_EQ(a.Add(P(i)), static_cast<int32_t>(i));
    if (a.GetCapacity() != before) capacities.push_back(a.GetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 4, 6, 9, 12, 18, 27, 39, 57}));
  for (uint32_t i = 0; i < 57; ++i) EXPECT_EQ(a.GetAt(i), P(i));
  EXPECT_EQ(a.GetAt(57), nullptr);

  // A fixed step: the smallest multiple of it above the new count.
  EPtrArray b;
  b.SetSize(8, 4);
  EXPECT_EQ(b.GetCapacity(), 12u);
  EXPECT_EQ(b.GetGrowthStep(), 4u);
  EPtrArray c;
  c.SetSize(10, 4);
  EXPECT_EQ(c.GetCapacity(), 12u);
  c.Add(P(1));
  c.Add(P(2));
  EXPECT_EQ(c.GetCapacity(), 12u);
  c.Add(P(3));
  EXPECT_EQ(c.GetCapacity(), 16u);  // count 12 -> 13: 13 + 4 - 1
  // Lowering the size keeps the block.
  c.SetSize(3);
  EXPECT_EQ(c.GetCount(), 3u);
  EXPECT_EQ(c.GetCapacity(), 16u);
  // Growing again clears the slots between.
  c.SetSize(6);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(c.GetAt(i), nullptr);
}

TEST_F(ArrayTest, SettingInsertingAndRemoving) {
  EPtrArray a;
  a.SetAt(7, P(7));
  EXPECT_EQ(a.GetCount(), 8u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(a.GetAt(i), nullptr);
  EXPECT_EQ(a.GetAt(7), P(7));
  a.SetAt(2, P(2));
  EXPECT_EQ(a.GetCount(), 8u);
  EXPECT_EQ(a.GetAt(2), P(2));

  EPtrArray b;
  for (uintptr_t i = 1; i <= 5; ++i) b.Add(P(i));
  uint32_t capacity = b.GetCapacity();
  b.RemoveBetween(2, 100);
  EXPECT_EQ(Contents(b), (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(b.GetCapacity(), capacity);
  b.RemoveBetween(5, 1);  // past the end: nothing
  EXPECT_EQ(b.GetCount(), 2u);

  b.InsertAt(0, P(9));
  b.InsertAt(2, P(8));
  EXPECT_EQ(Contents(b), (std::vector<uintptr_t>{9, 1, 8, 2}));
  b.InsertAt(6, P(7));  // beyond the end: null slots between
  EXPECT_EQ(Contents(b), (std::vector<uintptr_t>{9, 1, 8, 2, 0, 0, 7}));
  b.RemoveAt(4);
  b.RemoveAt(4);
  b.RemoveAt(0);
  EXPECT_EQ(Contents(b), (std::vector<uintptr_t>{1, 8, 2, 7}));
  EXPECT_EQ(b.Find(P(2)), 2);
  EXPECT_EQ(b.Find(P(5)), -1);
  b.Swap(0, 3);
  b.Swap(1, 9);  // out of range: ignored
  EXPECT_EQ(Contents(b), (std::vector<uintptr_t>{7, 8, 2, 1}));
  capacity = b.GetCapacity();
  b.RemoveAll();
  EXPECT_EQ(b.GetCount(), 0u);
  EXPECT_EQ(b.GetCapacity(), capacity);
  b.FreeBuffer();
  EXPECT_EQ(b.GetCapacity(), 0u);
  EXPECT_EQ(b.GetAt(0), nullptr);
}

TEST_F(ArrayTest, RangesCopyInsertAndMove) {
  EPtrArray source;
  for (uintptr_t i = 1; i <= 7; ++i) source.Add(P(i));

  const struct {
    int32_t first, count;
    std::vector<uintptr_t> contents;
    uint32_t capacity;
  } copies[] = {
      {0, -1, {1, 2, 3, 4, 5, 6, 7}, 9},  // step 7/2 = 3: 7 + 3 - 1
      {2, 3, {3, 4, 5}, 4},               // step 1
      {5, 10, {6, 7}, 3},                 // clipped; step 1
      {6, 1, {7}, 2},                     // step 0 becomes 1
      {7, -1, {}, 0},
      {9, 2, {}, 0},
  };
  for (const auto& c : copies) {
    EPtrArray copy(source, c.first, c.count);
    EXPECT_EQ(Contents(copy), c.contents) << c.first << "," << c.count;
    EXPECT_EQ(copy.GetCapacity(), c.capacity) << c.first << "," << c.count;
  }
  EPtrArray stepped;
  stepped.SetSize(0, 5);
  stepped.Add(P(1));
  stepped.Add(P(2));
  EXPECT_EQ(EPtrArray(stepped).GetCapacity(), 5u);
  EXPECT_EQ(EPtrArray(stepped).GetGrowthStep(), 5u);

  EPtrArray target;
  target.Add(P(10));
  target.Add(P(11));
  target.InsertArray(1, source, 4, -1);
  EXPECT_EQ(Contents(target), (std::vector<uintptr_t>{10, 5, 6, 7, 11}));
  target.InsertArray(0, source, 7, -1);  // empty range
  EXPECT_EQ(target.GetCount(), 5u);
  target.InsertArray(2, target, 0, 3);  // from itself
  EXPECT_EQ(Contents(target), (std::vector<uintptr_t>{10, 5, 10, 5, 6, 6, 7, 11}));

  EPtrArray moved;
  moved.Add(P(20));
  moved.MoveFrom(1, source);
  EXPECT_EQ(Contents(moved), (std::vector<uintptr_t>{20, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(source.GetCount(), 0u);
}

TEST_F(ArrayTest, ObjectArraysDeleteTheirElements) {
  std::vector<int> log;
  {
    EObjArray<Item> a;
    for (int i = 0; i < 5; ++i) a.Add(new Item(i, &log));
    a.RemoveAt(1);
    EXPECT_EQ(log, (std::vector<int>{1}));
    EXPECT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(a.GetAt(1)->m_id, 2);
    a.RemoveAt(10);
    EXPECT_EQ(log.size(), 1u);
  }
  // The destructor deletes the rest from the last to the first.
  EXPECT_EQ(log, (std::vector<int>{1, 4, 3, 2, 0}));

  // Destructors that take items out of the array while it is emptied: the
  // count is read again, so nothing is deleted twice and what was taken out
  // is skipped.
  log.clear();
  EObjArray<Item> b;
  for (int i = 0; i < 6; ++i) {
    b.Add(new Item(i, &log));
    b.GetAt(i)->m_owner = &b;
  }
  b.GetAt(3)->m_dropBelow = 1;
  Item* dropped = b.GetAt(2);
  b.RemoveAll();
  EXPECT_EQ(log, (std::vector<int>{5, 4, 3, 1, 0}));
  EXPECT_EQ(b.GetCount(), 0u);
  EXPECT_EQ(b.GetCapacity(), 0u);
  dropped->m_owner = nullptr;
  delete dropped;

  // A typed array that owns nothing.
  log.clear();
  Item kept(7, &log);
  {
    EPtrObjArray<Item> view;
    view.Add(&kept);
    EXPECT_EQ(view[0], &kept);
    EXPECT_EQ(view.Find(&kept), 0);
    EPtrObjArray<Item> copy(view);
    EXPECT_EQ(copy.GetAt(0), &kept);
  }
  EXPECT_TRUE(log.empty());

  EObjArray<Item> c;
  EXPECT_STREQ(static_cast<ZSLObject&>(c).GetClassName(), "EPtrArray");
  EXPECT_TRUE(c.IsKindOf(&EPtrArray::m_RuntimeClass));
}

TEST_F(ArrayTest, NumberArraysKeepWholeValues) {
  ENumArray<int> ints;
  for (int v : {-1, 0, 7, INT32_MIN, INT32_MAX}) ints.Add(v);
  EXPECT_EQ(ints.GetAt(0), -1);
  EXPECT_EQ(ints.GetAt(3), INT32_MIN);
  EXPECT_EQ(ints[4], INT32_MAX);
  EXPECT_EQ(ints.Find(7), 2);
  EXPECT_EQ(ints.Find(8), -1);
  ints.SetAt(6, 42);
  EXPECT_EQ(ints.GetAt(5), 0);
  EXPECT_EQ(ints.GetAt(6), 42);
  EXPECT_EQ(ints.GetAt(99), 0);

  // Handles and 64-bit values fill the pointer-sized slot.
  ENumArray<uint64_t> wide;
  wide.Add(0xFEDCBA9876543210ull);
  EXPECT_EQ(wide.GetAt(0), 0xFEDCBA9876543210ull);
  int object = 0;
  ENumArray<int*> handles;
  handles.InsertAt(0, &object);
  EXPECT_EQ(handles.GetAt(0), &object);
}

TEST_F(ArrayTest, TagSortArrayKeepsItsOrder) {
  std::vector<int> log;
  {
    ETagSortArray<int, Item> a;
    std::vector<int> tags(40);
    for (int i = 0; i < 40; ++i) tags[i] = i * 3 - 50;
    std::shuffle(tags.begin(), tags.end(), std::mt19937(7));
    for (int tag : tags) a.SetAt(tag, new Item(tag, &log));
    ASSERT_EQ(a.GetCount(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(a.GetElementAt(i)->GetTag(), static_cast<int>(i) * 3 - 50);

    int32_t index = -2;
    ASSERT_NE(a.GetAt(-2, &index), nullptr);
    EXPECT_EQ(a.GetAt(-2)->m_id, -2);
    EXPECT_EQ(index, 16);
    EXPECT_EQ(a.GetAt(-1, &index), nullptr);
    EXPECT_EQ(index, -1);

    // A tag already present: the old object goes, the count stays.
    EXPECT_EQ(a.SetAt(1, new Item(1001, &log)), 17);
    EXPECT_EQ(log, (std::vector<int>{1}));
    EXPECT_EQ(a.GetCount(), 40u);
    EXPECT_EQ(a.GetAt(1)->m_id, 1001);

    a.RemoveAt(-50);
    a.RemoveAt(12345);
    EXPECT_EQ(a.GetCount(), 39u);
    EXPECT_EQ(log, (std::vector<int>{1, -50}));
    log.clear();
  }
  EXPECT_EQ(log.size(), 39u);

  // Wide tags: unsigned units, a proper prefix first.
  EWStrTagArray<EWideString> attributes;
  for (const char16_t* name : {u"src", u"\xFF01", u"a", u"href", u"", u"ab", u"B", u"hre"})
    attributes.SetAt(EWideString(name), new EWideString(name));
  std::vector<std::u16string> order;
  for (uint32_t i = 0; i < attributes.GetCount(); ++i) {
    const EWideString& tag = attributes.GetElementAt(i)->GetTag();
    order.emplace_back(tag.GetString(), tag.GetLength());
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"", u"B", u"a", u"ab", u"hre", u"href", u"src", u"\xFF01"}));
  EXPECT_EQ(attributes.SetAt(EWideString(u"href"), new EWideString(u"new")), 5);
  EXPECT_EQ(attributes.GetCount(), 8u);
  EXPECT_TRUE(*attributes.GetAt(EWideString(u"href")) == u"new");
  EXPECT_EQ(attributes.GetAt(EWideString(u"HREF")), nullptr);
}

// Equal tags side by side: each insertion goes after the equal ones, and
// FindFirst gives the lowest of them whatever the binary search meets.
TEST_F(ArrayTest, TagSortArrayKeepsEqualTagsInInsertionOrder) {
  std::vector<int> log;
  {
    ETagSortArray<int, Item> a;
    struct Step {
      int tag;
      int id;
      int32_t expectIndex;
    };
    const Step steps[] = {{5, 1, 0}, {5, 2, 1}, {3, 3, 0}, {5, 4, 3}, {7, 5, 4}, {5, 6, 4}, {3, 7, 1}, {5, 8, 6}};
    for (const Step& s : steps) EXPECT_EQ(a.InsertAfterEqual(s.tag, new Item(s.id, &log)), s.expectIndex) << s.id;
    std::vector<int> ids;
    for (uint32_t i = 0; i < a.GetCount(); ++i) ids.push_back(a.GetElementAt(i)->m_pObject->m_id);
    EXPECT_EQ(ids, (std::vector<int>{3, 7, 1, 2, 4, 6, 8, 5}));
    const struct {
      int tag;
      int32_t first;
    } finds[] = {{3, 0}, {5, 2}, {7, 7}, {4, -1}, {2, -1}, {8, -1}};
    for (const auto& f : finds) EXPECT_EQ(a.FindFirst(f.tag), f.first) << f.tag;
    // SetAt keeps its rule: one of the equal elements gets the new object.
    int32_t at = a.SetAt(5, new Item(9, &log));
    EXPECT_GE(at, 2);
    EXPECT_LE(at, 6);
    EXPECT_EQ(a.GetCount(), 8u);
    EXPECT_EQ(log.size(), 1u);
  }
  EXPECT_EQ(log.size(), 9u);
  ETagSortArray<int, Item> empty;
  EXPECT_EQ(empty.FindFirst(0), -1);
}

TEST(ArrayDeathTest, OutOfMemoryEndsTheProcessWithAMessage) {
  EXPECT_EXIT(
      {
        EPtrArray a;
        a.SetSize(0x10000000);  // 2 GiB of slots: more than a heap block holds
        a.SetAt(0, nullptr);
      },
      ::testing::ExitedWithCode(3), "EPtrArray::AllocBuffer");
}

}  // namespace e_ptr_array_test
