#include "common/mirelgl/mgl_area_allocator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace MirelGL;
using Cell = MGLAreaAllocator::Cell;

namespace {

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

}  // namespace
