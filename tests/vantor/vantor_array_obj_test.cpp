// Array objects: element reads and stores with their reference counts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_pointer.h"


namespace vantor_array_obj_test {
using namespace Vantor;

// Checks how array and map objects take, return and release references to their elements. A raw
// pointer handed to a store gives up one reference to the container, and a pointer returned by a
// read or a store carries one that the caller must release, which is why nearly every result goes
// straight into an LPtr or into Release. Counted adds one to an int of the test when it is
// destroyed, so lost and doubled releases both show in the totals. Containers live in an inner
// scope, so that the final counts are read after they are gone.
class Counted : public LObject {
 public:
  explicit Counted(int* destroyed) : m_destroyed(destroyed) {}
  ~Counted() override { ++*m_destroyed; }
  int* m_destroyed;
};


TEST(VantorArrayObj, StoresGrowWithNullsAndHandBackThePrevious) {
  int destroyed = 0;
  {
    LPtr<LArrayObj> array(new LArrayObj(nullptr));
    LPtr<LObject> a(new Counted(&destroyed));
    // The temporary LPtr adds a reference and Detach hands it over, so a keeps its own. Storing at
    // 3 in an empty array makes four elements, with nulls at 0 to 2.
    EXPECT_EQ(array->SetElementAt(3, LPtr<LObject>(a).Detach()), nullptr);
    EXPECT_EQ(array->GetElementCount(), 4);
    EXPECT_EQ(array->GetElementAt(0), nullptr);
    EXPECT_EQ(array->GetElementAt(4), nullptr);
    EXPECT_EQ(array->GetElementAt(-1), nullptr);
    LPtr<LObject> read(array->GetElementAt(3));
    EXPECT_EQ(read.Ptr(), a.Ptr());
    // Three holders: a, the array and read.
    EXPECT_EQ(a->m_refCount.load(), 3);
    LPtr<LObject> previous(array->SetElementAt(3, new Counted(&destroyed)));
    EXPECT_EQ(previous.Ptr(), a.Ptr());
    previous.Reset();
    read.Reset();
    // previous held the reference that the array gave up, so with read reset as well only a is
    // left.
    EXPECT_EQ(a->m_refCount.load(), 1);

    // Refused stores release what they were given.
    array->m_maxLength = 5;
    // With a limit of 5 the last usable index is 4. A refused store returns null, just as a store
    // into an empty slot does, so the result does not tell the two apart.
    EXPECT_EQ(array->SetElementAt(5, new Counted(&destroyed)), nullptr);
    EXPECT_EQ(array->SetElementAt(-1, new Counted(&destroyed)), nullptr);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(array->GetElementCount(), 4);

    LPtr<LArrayObj> copy(new LArrayObj(*array));
    array->RemoveAt(0);
    EXPECT_EQ(array->GetElementCount(), 3);
    array->RemoveAt(7);
    EXPECT_EQ(array->GetElementCount(), 3);
  }
  // Four Counted were made: a, its replacement at 3 and the two refused ones. Each dies once,
  // although the replacement passed through both the array and its copy.
  EXPECT_EQ(destroyed, 4);
}

TEST(VantorArrayObj, DefaultsAndPointerLength) {
  LObject plain;
  EXPECT_EQ(plain.GetElementCount(), 0);
  EXPECT_EQ(plain.GetElementAt(0), nullptr);
  LObject* given = new LObject;
  // A plain object has no elements and hands the given reference back, unlike an array, which
  // releases what it refuses. The caller therefore still has to release it.
  EXPECT_EQ(plain.SetElementAt(0, given), given);
  LPtr<LObject>::Release(given);

  auto buffer = std::make_shared<LArrayBufStorage>(10);
  LPointerObj p(nullptr);
  EXPECT_EQ(p.GetElementCount(), 0);
  p.SetPointer(buffer, 8, 4);
  // The buffer ends before the requested length: from offset 8 only 10 - 8 = 2 bytes remain.
  // Offset 12 lies past the end and gives 0.
  EXPECT_EQ(p.GetElementCount(), 2);
  p.SetPointer(buffer, 12, 4);
  EXPECT_EQ(p.GetElementCount(), 0);
}

TEST(VantorArrayObj, ThreadsStoreAndReadWithExactCounts) {
  int destroyed = 0;
  std::vector<LPtr<LObject>> values;
  for (int i = 0; i < 4; ++i) values.emplace_back(new Counted(&destroyed));
  {
    LPtr<LArrayObj> array(new LArrayObj(nullptr));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by copy because the loop goes on changing it while the thread runs. The
      // array and the values are captured by reference and must stay alive until the join.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 12500; ++i) {
          const int64_t index = (i + t) % 16;
          // The unnamed LPtr takes the previous element and releases it at the end of the
          // statement, while other threads may be reading the same slot.
          LPtr<LObject>(array->SetElementAt(index, LPtr<LObject>(values[(i + t) % 4]).Detach()));
          LPtr<LObject> read(array->GetElementAt((index + 5) % 16));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    int64_t held = 0;
    // The elements are read directly, which is sound only after the join. Each thread passes
    // through all 16 indexes, so no slot is still null.
    for (LObject* element : array->m_elements) held += element ? 1 : 0;
    EXPECT_EQ(held, 16);
    int64_t counted = 0;
    // One reference of each value belongs to the vector; the rest must add up to the 16 slots. A
    // lost or doubled count in any exchange would shift this sum.
    for (auto& v : values) counted += v->m_refCount.load() - 1;
    EXPECT_EQ(counted, held);
  }
  for (auto& v : values) EXPECT_EQ(v->m_refCount.load(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(VantorMapObj, ElementsByNameAndIndex) {
  int destroyed = 0;
  {
    LPtr<LMapObj> map(new LMapObj(nullptr));
    EXPECT_EQ(map->SetElementAs(u"b", new Counted(&destroyed)), nullptr);
    EXPECT_EQ(map->SetElementAs(u"a", new Counted(&destroyed)), nullptr);
    // A null element still takes a place under its name and counts towards the size.
    EXPECT_EQ(map->SetElementAs(u"\xD83D\xDE00", nullptr), nullptr);
    EXPECT_EQ(map->GetElementCount(), 3);
    // Indexes follow the order of insertion, not of the names: b came first and is 0, a is 1.
    EXPECT_EQ(map->FindElementAs(u"b"), 0);
    EXPECT_EQ(map->FindElementAs(u"a"), 1);
    EXPECT_EQ(map->FindElementAs(u"\xD83D\xDE00"), 2);
    EXPECT_EQ(map->FindElementAs(u"c"), -1);
    EXPECT_EQ(map->GetElementAs(u"c"), nullptr);
    LString name;
    ASSERT_TRUE(map->GetElementNameAt(name, 1));
    EXPECT_EQ(name, u"a");
    EXPECT_FALSE(map->GetElementNameAt(name, 3));

    // Storing under a name hands the previous element back.
    LPtr<LObject> a(map->GetElementAs(u"a"));
    LPtr<LObject> previous(map->SetElementAs(u"a", new Counted(&destroyed)));
    EXPECT_EQ(previous.Ptr(), a.Ptr());
    previous.Reset();
    a.Reset();
    // The map had already given up its reference to the first a, so these two resets removed the
    // last ones.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(map->GetElementCount(), 3);

    // A map does not grow by index.
    EXPECT_EQ(map->SetElementAt(3, new Counted(&destroyed)), nullptr);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(map->GetElementCount(), 3);

    map->RemoveAs(u"b");
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(map->FindElementAs(u"b"), -1);
    // Removing index 0 moves the later names down by one, and the lookup by name must follow.
    EXPECT_EQ(map->FindElementAs(u"a"), 0);
    EXPECT_EQ(map->FindElementAs(u"\xD83D\xDE00"), 1);
    map->RemoveAt(5);
    EXPECT_EQ(map->FindElementAs(u"a"), 0);

    LPtr<LMapObj> copy(new LMapObj(*map));
    map->RemoveAll();
    EXPECT_EQ(map->GetElementCount(), 0);
    EXPECT_EQ(map->FindElementAs(u"a"), -1);
    EXPECT_EQ(copy->FindElementAs(u"a"), 0);
    // The copy still holds the element under a, so emptying the map destroys nothing more.
    EXPECT_EQ(destroyed, 3);
  }
  EXPECT_EQ(destroyed, 4);
}

TEST(VantorMapObj, ThreadsStoreAndReadByNameWithExactCounts) {
  int destroyed = 0;
  std::vector<LPtr<LObject>> values;
  for (int i = 0; i < 4; ++i) values.emplace_back(new Counted(&destroyed));
  const std::u16string names[] = {u"w", u"x", u"y", u"z", u"\xFF41"};
  {
    LPtr<LMapObj> map(new LMapObj(nullptr));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 12500; ++i) {
          const std::u16string& name = names[(i + t) % 5];
          // Values advance by 7 per step and names by 1, so each name meets changing values.
          LPtr<LObject>(map->SetElementAs(name, LPtr<LObject>(values[(i * 7 + t) % 4]).Detach()));
          LPtr<LObject> read(map->GetElementAs(names[(i + 2) % 5]));
          LPtr<LObject> byIndex(map->GetElementAt(i % 5));
          LString key;
          map->GetElementNameAt(key, i % 5);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(map->GetElementCount(), 5);
    int64_t counted = 0;
    for (auto& v : values) counted += v->m_refCount.load() - 1;
    // Five names hold one reference each, whichever thread stored last.
    EXPECT_EQ(counted, 5);
  }
  for (auto& v : values) EXPECT_EQ(v->m_refCount.load(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(VantorArrayObj, ClonesCopyElementsDeeplyAndDuplicatesShareThem) {
  const int64_t live = Object::LiveBlocks();
  {
    LPtr<LArrayObj> inner(new LArrayObj(nullptr));
    LPtr<LObject>::Release(inner->SetElementAt(0, new LIntegerObj(nullptr, 2)));
    LPtr<LMapObj> map(new LMapObj(nullptr));
    LPtr<LObject>::Release(map->SetElementAs(u"one", new LIntegerObj(nullptr, 1)));
    // The store takes over one reference, so one is added first for inner to keep its own.
    LPtr<LObject>::AddRef(inner.Ptr());
    LPtr<LObject>::Release(map->SetElementAs(u"inner", inner.Ptr()));
    // The map has only two elements, and index 5 does not add a third.
    LPtr<LObject>::Release(map->SetElementAt(5, nullptr));
    LPtr<LObject> clone(map->CloneObject());
    auto* copy = dynamic_cast<LMapObj*>(clone.Ptr());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetElementCount(), 2);
    LPtr<LObject> one(copy->GetElementAs(u"one"));
    LPtr<LObject> original(map->GetElementAs(u"one"));
    ASSERT_TRUE(one);
    EXPECT_NE(one.Ptr(), original.Ptr());
    EXPECT_EQ(copy->GetIntegerAs(u"one", -1), 1);
    LPtr<LObject> innerCopy(copy->GetElementAs(u"inner"));
    ASSERT_TRUE(dynamic_cast<LArrayObj*>(innerCopy.Ptr()));
    EXPECT_NE(innerCopy.Ptr(), inner.Ptr());
    EXPECT_EQ(innerCopy->GetIntegerAt(0, -1), 2);
    // A duplicate holds the same elements.
    LPtr<LObject> duplicate(map->DuplicateObject());
    LPtr<LObject> shared(duplicate->GetElementAs(u"inner"));
    EXPECT_EQ(shared.Ptr(), inner.Ptr());
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST(VantorArrayObj, CyclicAndDeepArraysClone) {
  const int64_t live = Object::LiveBlocks();
  {
    // An array holding itself: its clone holds the clone.
    LPtr<LArrayObj> ring(new LArrayObj(nullptr));
    LPtr<LObject>::AddRef(ring.Ptr());
    LPtr<LObject>::Release(ring->SetElementAt(0, ring.Ptr()));
    LPtr<LObject> clone(ring->CloneObject());
    ASSERT_TRUE(clone);
    LPtr<LObject> self(clone->GetElementAt(0));
    EXPECT_EQ(self.Ptr(), clone.Ptr());
    self.Reset();
    // An array that holds itself never reaches a count of zero, so both rings are opened by hand.
    // Otherwise their blocks would still be live at the final comparison.
    LPtr<LObject>::Release(ring->SetElementAt(0, nullptr));
    LPtr<LObject>::Release(clone->SetElementAt(0, nullptr));
    // A chain far deeper than the clone bound: shared below it, no overflow.
    LPtr<LArrayObj> chain(new LArrayObj(nullptr));
    LArrayObj* tail = chain.Ptr();
    for (int32_t i = 0; i < 20000; i++) {
      auto* next = new LArrayObj(nullptr);
      // tail is a raw pointer; the array before it owns the new one and keeps it valid.
      LPtr<LObject>::Release(tail->SetElementAt(0, next));
      tail = next;
    }
    LPtr<LObject> deep(chain->CloneObject());
    ASSERT_TRUE(deep);
    LPtr<LObject> first(deep->GetElementAt(0));
    LPtr<LObject> original(chain->GetElementAt(0));
    EXPECT_NE(first.Ptr(), original.Ptr());
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace vantor_array_obj_test
