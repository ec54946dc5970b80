// The object heap: growth, the free-index search and its hint, placing at a
// wanted index, taking out, and closing before deleting.
#include "common/qlncs/zcs_mirel2_object_heap.h"

#include <gtest/gtest.h>

#include "tests/qlncs/probe_object.h"
#include "tests/support/heap_balance.h"

namespace zcs_mirel2_object_heap_test {

using vm_test::ProbeObject;
using ZCSMirel2::ObjectHeap;

class ObjectHeapTest : public HeapBalancedTest {};

TEST_F(ObjectHeapTest, GrowsAtThreeQuartersAndRestartsAtTheLiveCount) {
  ObjectHeap heap(7);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(heap.Add(new ProbeObject), i);
    EXPECT_EQ(heap.GetLength(), 16u);
  }
  ProbeObject* thirteenth = new ProbeObject;
  EXPECT_EQ(heap.Add(thirteenth), 12u);
  EXPECT_EQ(heap.GetLength(), 32u);
  EXPECT_EQ(thirteenth->m_handle, 0x0700000Cu);
  EXPECT_EQ(heap.GetHint(), 13u);
  EXPECT_EQ(heap.GetLiveCount(), 13u);
}

TEST_F(ObjectHeapTest, TakeAtLowersTheHintAndTheIndexIsReused) {
  ObjectHeap heap(8);
  for (int i = 0; i < 5; ++i) heap.Add(new ProbeObject);
  ZCSMirel2::Object* taken = heap.TakeAt(2);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->m_handle, 0x08000002u);
  delete taken;
  EXPECT_EQ(heap.GetHint(), 2u);
  EXPECT_EQ(heap.GetLiveCount(), 4u);
  EXPECT_EQ(heap.TakeAt(2), nullptr);       // free
  EXPECT_EQ(heap.TakeAt(100000), nullptr);  // past the array: it does not grow
  EXPECT_EQ(heap.GetLength(), 16u);
  EXPECT_EQ(heap.Add(new ProbeObject), 2u);
}

TEST_F(ObjectHeapTest, GrowthCountsObjectsPlacedBySetAt) {
  ObjectHeap heap(7);
  for (int i = 0; i < 11; ++i) heap.Add(new ProbeObject);
  delete heap.TakeAt(0);
  // Hint 0 after the take; fill the rest of the 16 from index 11.
  for (uint32_t i = 11; i < 16; ++i) heap.SetAt(i, new ProbeObject);
  EXPECT_EQ(heap.GetLength(), 16u);
  EXPECT_EQ(heap.GetLiveCount(), 15u);
  // Three quarters reached: doubles to 32, search from 15 finds 16.
  EXPECT_EQ(heap.Add(new ProbeObject), 16u);
}

TEST_F(ObjectHeapTest, SetAtPlacesMovesOrKeeps) {
  ObjectHeap heap(9);
  ProbeObject* a = new ProbeObject;
  EXPECT_EQ(heap.SetAt(40, a), 40u);  // grows to the index
  EXPECT_EQ(heap.GetLength(), 41u);
  EXPECT_EQ(a->m_handle, 0x09000028u);
  EXPECT_EQ(heap.SetAt(40, a), 40u);  // already there
  EXPECT_EQ(heap.GetLiveCount(), 1u);
  ProbeObject* b = new ProbeObject;
  uint32_t at = heap.SetAt(40, b);  // occupied: a free index instead
  EXPECT_NE(at, 40u);
  EXPECT_EQ(heap.GetAt(at), b);
  EXPECT_EQ(heap.GetAt(40), a);
  EXPECT_EQ(heap.GetLiveCount(), 2u);
}

TEST_F(ObjectHeapTest, CloseAllClosesEveryObjectBeforeDeletingAny) {
  std::vector<std::string> log;
  ObjectHeap heap(7);
  heap.Add(new ProbeObject(&log, "a"));
  heap.Add(new ProbeObject(&log, "b"));
  heap.CloseAll(nullptr, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"close a", "close b", "delete a", "delete b"}));
  EXPECT_EQ(heap.GetLength(), 0u);
  EXPECT_EQ(heap.GetLiveCount(), 0u);
  EXPECT_EQ(heap.GetHint(), 0u);
}

}  // namespace
