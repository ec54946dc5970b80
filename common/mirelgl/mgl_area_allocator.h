// MGLAreaAllocator: packs rectangles into one growing area by guillotine
// cuts, for image atlases.
//
// The area is a tree of cells. A cell is free while its used size is 0 in
// either direction; placing a rectangle in a free cell makes it used at its
// top left and hangs the rest off it as a right cell (beside the rectangle,
// as high as it) and a bottom cell (below it, as wide as the cell). When no
// free cell fits, a new root covers the old area (its used size) plus a
// strip to the right or below; the old root hangs off it as the previous
// root. Every non-root cell has its parent set; cells are never freed
// before the allocator, so the returned cells stay valid while it lives.
// Walks of the tree use an explicit stack: a long row of placements makes
// a chain as deep as the row.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_geometry.h"
#include "system/s_array.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLAreaAllocator : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLAreaAllocator, ZSLObject)
 public:
  // Every area size a power of two.
  static constexpr uint32_t flagPowerOf2 = 1;

  struct Cell {
    MGLImageRect rect;        // the placed rectangle: x, y, used width, used height
    MGLPoint position;        // the cell's own position
    MGLSize size;             // the cell's own size
    Cell* parent;
    Cell* previousRoot;       // the root this root replaced
    Cell* right;
    Cell* bottom;
  };

  explicit MGLAreaAllocator(uint32_t flags = 0, MGLSize smallest = MGLSize(),
                            MGLSize largest = MGLSize(INT32_MAX, INT32_MAX));
  MGLAreaAllocator(const MGLAreaAllocator&) = delete;
  MGLAreaAllocator& operator=(const MGLAreaAllocator&) = delete;
  ~MGLAreaAllocator() override;

  // The cell now holding a w x h rectangle, or null when the rectangle is
  // wider or higher than the largest area, the area may not grow enough
  // (nothing changes then) or memory runs out. A rectangle 0 wide or high
  // gets a cell of its own at 0, 0 outside the tree: it takes no area.
  Cell* Allocate(int32_t w, int32_t h);
  // Places count sizes, tallest first (then widest, then first met).
  // cells[i] receives entry i's cell or null; indexes, when given, the
  // entries placed in placement order. Returns the number placed.
  uint32_t AllocateAreas(Cell** cells, const MGLSize* sizes, uint32_t count, uint32_t* indexes);
  // The size of the whole area; 0 x 0 before the first placement.
  MGLSize GetAreaSize() const;

  uint32_t GetFlags() const { return m_flags; }
  MGLSize GetSmallestArea() const { return m_smallest; }
  MGLSize GetLargestArea() const { return m_largest; }

 private:
  Cell* NewCell(int64_t x, int64_t y, int64_t w, int64_t h);
  Cell* Split(Cell* cell, int32_t w, int32_t h);
  Cell* FindIn(Cell* cell, int32_t w, int32_t h);
  Cell* Grow(int32_t w, int32_t h);
  Cell* Empty(int32_t w, int32_t h);
  // The size rounded as the flags ask; -1 when it does not fit 32 bits.
  int64_t RoundSize(int64_t n) const;

  uint32_t m_flags;
  MGLSize m_smallest;
  MGLSize m_largest;
  Cell* m_root = nullptr;
  Cell* m_cursor = nullptr;
  MSystem::SArray<Cell*> m_stack;  // the search's, kept between searches
  MSystem::SArray<Cell*> m_empty;  // cells of empty rectangles, outside the tree
};

}  // namespace MirelGL
