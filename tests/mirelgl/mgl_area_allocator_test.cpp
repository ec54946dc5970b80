#include "common/mirelgl/mgl_area_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "system/zsl_stub.h"


namespace mgl_area_allocator_test {
using namespace MirelGL;
using Cell = MGLAreaAllocator::Cell;

// Counts the cells the allocator takes through the stub hooks, so a test
// sees every cell given back when the allocator goes.
class CountedCells {
 public:
  CountedCells() {
    s_live = 0;
    m_malloc = zsl_stub_malloc;
    m_free = zsl_stub_free;
    zsl_stub_malloc = [](size_t n) -> void* {
      void* p = std::malloc(n);
      if (p) ++s_live;
      return p;
    };
    zsl_stub_free = [](void* p) {
      if (p) --s_live;
      std::free(p);
    };
  }
  ~CountedCells() {
    zsl_stub_malloc = m_malloc;
    zsl_stub_free = m_free;
  }
  static int Live() { return s_live; }

 private:
  static inline int s_live = 0;
  decltype(zsl_stub_malloc) m_malloc;
  decltype(zsl_stub_free) m_free;
};

TEST(AreaAllocator, OrdersByHeightThenWidthThenFirstMet) {
  struct Case {
    std::vector<MGLSize> sizes;
    std::vector<uint32_t> order;
  } cases[] = {
      {{{10, 20}, {30, 20}, {5, 50}}, {2, 1, 0}},
      {{{4, 4}, {4, 4}, {4, 4}}, {0, 1, 2}},
      // Selection sort swaps: after moving entry 3 to the front, entry 0
      // sits at position 3 and entry 2 is met before it.
      {{{1, 5}, {2, 6}, {1, 5}, {9, 9}}, {3, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    MGLAreaAllocator allocator;
    std::vector<Cell*> cells(c.sizes.size());
    std::vector<uint32_t> order(c.sizes.size());
    ASSERT_EQ(allocator.AllocateAreas(cells.data(), c.sizes.data(), uint32_t(c.sizes.size()), order.data()),
              c.sizes.size());
    EXPECT_EQ(order, c.order);
    for (size_t i = 0; i < cells.size(); ++i) {
      ASSERT_NE(cells[i], nullptr);
      EXPECT_EQ(cells[i]->rect.GetSize(), c.sizes[i]);
    }
  }
}

TEST(AreaAllocator, GrowsDownWhenWiderThanHigh) {
  MGLAreaAllocator allocator(0, MGLSize(16, 16));
  Cell* a = allocator.Allocate(100, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(allocator.GetAreaSize(), MGLSize(100, 16));
  ASSERT_NE(a->bottom, nullptr);
  EXPECT_EQ(a->bottom->size, MGLSize(100, 6));
  Cell* b = allocator.Allocate(100, 10);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->rect, MGLImageRect(0, 16, 100, 10));
  EXPECT_EQ(allocator.GetAreaSize(), MGLSize(100, 26));
  // The walk up from the cursor never enters the previous root, so its
  // free 100x6 strip is not seen from the new strip: the area grows again.
  Cell* c = allocator.Allocate(50, 6);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rect, MGLImageRect(0, 26, 50, 6));
  EXPECT_EQ(allocator.GetAreaSize(), MGLSize(100, 32));
}

TEST(AreaAllocator, GrowsRightAndRoundsToPowersOfTwo) {
  MGLAreaAllocator pot(MGLAreaAllocator::flagPowerOf2, MGLSize(16, 16));
  Cell* a = pot.Allocate(3, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pot.GetAreaSize(), MGLSize(4, 8));
  Cell* b = pot.Allocate(8, 8);  // RW 4 <= RH 8: right, 12 -> 16
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->rect, MGLImageRect(4, 0, 8, 8));
  EXPECT_EQ(pot.GetAreaSize(), MGLSize(16, 8));

  MGLAreaAllocator plain(0, MGLSize(16, 16));
  plain.Allocate(30, 30);
  EXPECT_EQ(plain.GetAreaSize(), MGLSize(30, 30));
  Cell* c = plain.Allocate(30, 40);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rect, MGLImageRect(30, 0, 30, 40));
  EXPECT_EQ(plain.GetAreaSize(), MGLSize(60, 40));
  // The old root's height left a 30x10 strip below it.
  Cell* d = plain.Allocate(30, 10);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->rect, MGLImageRect(0, 30, 30, 10));
}

TEST(AreaAllocator, LargestSizeStopsGrowth) {
  MGLAreaAllocator allocator(0, MGLSize(), MGLSize(40, 40));
  const MGLSize sizes[] = {{30, 30}, {30, 30}, {10, 10}};
  Cell* cells[3];
  uint32_t order[3] = {99, 99, 99};
  EXPECT_EQ(allocator.AllocateAreas(cells, sizes, 3, order), 2u);
  EXPECT_NE(cells[0], nullptr);
  EXPECT_EQ(cells[1], nullptr);
  ASSERT_NE(cells[2], nullptr);
  EXPECT_EQ(order[0], 0u);
  EXPECT_EQ(order[1], 2u);
  EXPECT_EQ(order[2], 99u);
  EXPECT_EQ(allocator.GetAreaSize(), MGLSize(40, 30));
  EXPECT_EQ(allocator.Allocate(-1, 5), nullptr);
}

// A rectangle wider or higher than the largest area is refused, as the
// first placement or in growth either way, and no area passes the largest
// size (a smallest first area above it is cut down to it).
TEST(AreaAllocator, RectanglesLargerThanTheLargestAreaAreRefused) {
  {
    MGLAreaAllocator allocator(0, MGLSize(16, 16), MGLSize(40, 40));
    EXPECT_EQ(allocator.Allocate(41, 10), nullptr);
    EXPECT_EQ(allocator.Allocate(10, 41), nullptr);
    EXPECT_EQ(allocator.GetAreaSize(), MGLSize());
    ASSERT_NE(allocator.Allocate(30, 30), nullptr);
    // Growing down would take max(30, 45) as the width, right max(30, 45)
    // as the height.
    EXPECT_EQ(allocator.Allocate(45, 5), nullptr);
    EXPECT_EQ(allocator.Allocate(5, 45), nullptr);
    EXPECT_EQ(allocator.GetAreaSize(), MGLSize(30, 30));
    Cell* fits = allocator.Allocate(40, 10);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->rect, MGLImageRect(0, 30, 40, 10));
    EXPECT_EQ(allocator.GetAreaSize(), MGLSize(40, 40));
  }
  {
    MGLAreaAllocator allocator(0, MGLSize(64, 64), MGLSize(40, 20));
    ASSERT_NE(allocator.Allocate(10, 10), nullptr);
    EXPECT_EQ(allocator.GetAreaSize(), MGLSize(40, 20));
  }
  {
    // The tallest entry is refused and the others still share one area.
    MGLAreaAllocator allocator(0, MGLSize(16, 16), MGLSize(40, 40));
    const MGLSize sizes[] = {{10, 10}, {50, 50}, {30, 30}};
    Cell* cells[3];
    uint32_t order[3] = {99, 99, 99};
    EXPECT_EQ(allocator.AllocateAreas(cells, sizes, 3, order), 2u);
    EXPECT_NE(cells[0], nullptr);
    EXPECT_EQ(cells[1], nullptr);
    EXPECT_NE(cells[2], nullptr);
    EXPECT_EQ(order[0], 2u);
    EXPECT_EQ(order[1], 0u);
    EXPECT_EQ(allocator.GetAreaSize(), MGLSize(40, 30));
  }
}

TEST(AreaAllocator, GrowthNearTheLargestSizeDoesNotWrap) {
  MGLAreaAllocator pot(MGLAreaAllocator::flagPowerOf2);
  EXPECT_EQ(pot.Allocate(INT32_MAX, 1), nullptr);  // 2^31 fits no field
  EXPECT_EQ(pot.GetAreaSize(), MGLSize());
  ASSERT_NE(pot.Allocate(1 << 30, 1 << 30), nullptr);
  EXPECT_EQ(pot.Allocate(1 << 30, 1), nullptr);
  EXPECT_EQ(pot.GetAreaSize(), MGLSize(1 << 30, 1 << 30));

  MGLAreaAllocator plain;
  ASSERT_NE(plain.Allocate(INT32_MAX - 5, INT32_MAX - 5), nullptr);
  EXPECT_EQ(plain.Allocate(10, 10), nullptr);
  ASSERT_NE(plain.Allocate(5, 5), nullptr);
  EXPECT_EQ(plain.GetAreaSize(), MGLSize(INT32_MAX, INT32_MAX - 5));
}

TEST(AreaAllocator, ManyPlacementsWithoutRecursion) {
  // One long row makes a chain of right cells 100,000 deep.
  MGLAreaAllocator allocator(0, MGLSize(100000, 1), MGLSize(100000, 1));
  for (int i = 0; i < 100000; ++i) ASSERT_NE(allocator.Allocate(1, 1), nullptr) << i;
  EXPECT_EQ(allocator.GetAreaSize(), MGLSize(100000, 1));
  EXPECT_EQ(allocator.Allocate(1, 2), nullptr);
}

TEST(AreaAllocator, PlacementsNeverOverlap) {
  uint32_t state = 12345;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<MGLSize> sizes(300);
  for (MGLSize& s : sizes) s = MGLSize(int32_t(1 + next() % 40), int32_t(1 + next() % 40));
  MGLAreaAllocator allocator(MGLAreaAllocator::flagPowerOf2, MGLSize(16, 16));
  std::vector<Cell*> cells(sizes.size());
  ASSERT_EQ(allocator.AllocateAreas(cells.data(), sizes.data(), uint32_t(sizes.size()), nullptr), sizes.size());
  const MGLSize area = allocator.GetAreaSize();
  std::vector<uint8_t> used(size_t(area.w) * area.h);
  for (size_t i = 0; i < cells.size(); ++i) {
    const MGLImageRect& r = cells[i]->rect;
    ASSERT_EQ(r.GetSize(), sizes[i]);
    ASSERT_LE(r.x + r.w, area.w);
    ASSERT_LE(r.y + r.h, area.h);
    for (int32_t y = r.y; y < r.y + r.h; ++y)
      for (int32_t x = r.x; x < r.x + r.w; ++x) ASSERT_EQ(used[size_t(y) * area.w + x]++, 0) << i;
  }
}

// An empty rectangle takes no cell: the free cell it would have split stays
// free for the next rectangle, no cell is handed out twice and every cell is
// freed with the allocator.
TEST(AreaAllocator, EmptyRectanglesTakeNoCell) {
  struct Case {
    MGLSize empty;
  } cases[] = {{{0, 10}}, {{10, 0}}, {{0, 0}}};
  for (const Case& c : cases) {
    CountedCells counted;
    {
      MGLAreaAllocator allocator(0, MGLSize(100, 100));
      Cell* first = allocator.Allocate(40, 40);
      ASSERT_NE(first, nullptr);
      Cell* empty = allocator.Allocate(c.empty.w, c.empty.h);
      ASSERT_NE(empty, nullptr);
      EXPECT_EQ(empty->rect, MGLImageRect(0, 0, c.empty.w, c.empty.h));
      Cell* next = allocator.Allocate(50, 30);
      ASSERT_NE(next, nullptr);
      EXPECT_NE(next, empty);
      EXPECT_NE(next, first);
      EXPECT_EQ(next->rect, MGLImageRect(40, 0, 50, 30));
      EXPECT_EQ(allocator.GetAreaSize(), MGLSize(100, 100));
    }
    EXPECT_EQ(CountedCells::Live(), 0) << c.empty.w << "x" << c.empty.h;
  }
  {
    // Empty first: no area is made for it, and the next one is placed as
    // the first.
    CountedCells counted;
    {
      MGLAreaAllocator allocator(0, MGLSize(100, 100));
      Cell* empty = allocator.Allocate(0, 10);
      ASSERT_NE(empty, nullptr);
      EXPECT_EQ(allocator.GetAreaSize(), MGLSize());
      Cell* a = allocator.Allocate(50, 50);
      Cell* b = allocator.Allocate(50, 50);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_NE(a, empty);
      EXPECT_EQ(a->rect, MGLImageRect(0, 0, 50, 50));
      EXPECT_EQ(b->rect, MGLImageRect(50, 0, 50, 50));
    }
    EXPECT_EQ(CountedCells::Live(), 0);
  }
}

// Atlas entries of empty frames among others: every non-empty placement
// still lies apart from all others.
TEST(AreaAllocator, EmptyEntriesAmongOthersNeverOverlap) {
  const MGLSize sizes[] = {{30, 0}, {20, 20}, {0, 20}, {20, 20}, {0, 0}, {30, 10}, {20, 20}};
  constexpr uint32_t n = sizeof(sizes) / sizeof(sizes[0]);
  CountedCells counted;
  {
    MGLAreaAllocator allocator(MGLAreaAllocator::flagPowerOf2, MGLSize(16, 16));
    Cell* cells[n];
    ASSERT_EQ(allocator.AllocateAreas(cells, sizes, n, nullptr), n);
    const MGLSize area = allocator.GetAreaSize();
    std::vector<uint8_t> used(size_t(area.w) * area.h);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_NE(cells[i], nullptr);
      const MGLImageRect& r = cells[i]->rect;
      ASSERT_EQ(r.GetSize(), sizes[i]);
      for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) ASSERT_EQ(used[size_t(y) * area.w + x]++, 0) << i;
    }
  }
  EXPECT_EQ(CountedCells::Live(), 0);
}

}  // namespace
