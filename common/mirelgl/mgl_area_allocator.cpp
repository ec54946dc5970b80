#include "common/mirelgl/mgl_area_allocator.h"

#include "system/s_array.h"
#include "system/zsl_stub.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAreaAllocator, "MirelGL::MGLAreaAllocator")

namespace {

using Cell = MGLAreaAllocator::Cell;

bool IsFree(const Cell* c) { return c->rect.w <= 0 || c->rect.h <= 0; }

}  // namespace

MGLAreaAllocator::MGLAreaAllocator(uint32_t flags, MGLSize smallest, MGLSize largest)
    : m_flags(flags), m_smallest(smallest), m_largest(largest) {}

MGLAreaAllocator::~MGLAreaAllocator() {
  for (uint32_t i = 0; i < m_empty.GetLength(); ++i) zsl_stub_free(m_empty[i]);
  MSystem::SArray<Cell*> stack;
  if (m_root) stack.Add(m_root);
  while (stack.GetLength()) {
    Cell* c = stack[stack.GetLength() - 1];
    stack.SetLength(stack.GetLength() - 1);
    if (c->previousRoot) stack.Add(c->previousRoot);
    if (c->right) stack.Add(c->right);
    if (c->bottom) stack.Add(c->bottom);
    zsl_stub_free(c);
  }
}

int64_t MGLAreaAllocator::RoundSize(int64_t n) const {
  if (m_flags & flagPowerOf2) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    n = p;
  }
  return n > INT32_MAX ? -1 : n;
}

Cell* MGLAreaAllocator::NewCell(int64_t x, int64_t y, int64_t w, int64_t h) {
  auto* c = static_cast<Cell*>(zsl_stub_malloc(sizeof(Cell)));
  if (!c) return nullptr;
  c->rect = MGLImageRect(int32_t(x), int32_t(y), 0, 0);
  c->position = MGLPoint(int32_t(x), int32_t(y));
  c->size = MGLSize(int32_t(w), int32_t(h));
  c->parent = nullptr;
  c->previousRoot = nullptr;
  c->right = nullptr;
  c->bottom = nullptr;
  return c;
}

// Places (w, h) at the free cell's top left; the rest becomes a right and a
// bottom cell. Null, with nothing changed, when a cell cannot be made.
Cell* MGLAreaAllocator::Split(Cell* cell, int32_t w, int32_t h) {
  // Only a leaf is split; a cell with children is in use whatever its size.
  if (cell->right || cell->bottom || w <= 0 || h <= 0) return nullptr;
  Cell* right = nullptr;
  Cell* bottom = nullptr;
  if (w < cell->size.w) {
    right = NewCell(int64_t(cell->position.x) + w, cell->position.y, cell->size.w - w, h);
    if (!right) return nullptr;
  }
  if (h < cell->size.h) {
    bottom = NewCell(cell->position.x, int64_t(cell->position.y) + h, cell->size.w, cell->size.h - h);
    if (!bottom) {
      zsl_stub_free(right);
      return nullptr;
    }
  }
  cell->rect = MGLImageRect(cell->position.x, cell->position.y, w, h);
  if (right) right->parent = cell;
  if (bottom) bottom->parent = cell;
  cell->right = right;
  cell->bottom = bottom;
  return cell;
}

// Preorder: the cell, then its right subtree, then its bottom subtree; a
// cell too small for (w, h) closes its whole subtree.
Cell* MGLAreaAllocator::FindIn(Cell* start, int32_t w, int32_t h) {
  // The stack's storage is kept between searches and grown by doubling.
  uint32_t n = 0;
  auto push = [&](Cell* c) {
    if (n == m_stack.GetLength()) {
      m_stack.SetLength(n < 32 ? 64 : 2 * n);
      if (n == m_stack.GetLength()) return false;
    }
    m_stack[n++] = c;
    return true;
  };
  if (!push(start)) return nullptr;
  while (n) {
    Cell* c = m_stack[--n];
    if (!c || c->size.w < w || c->size.h < h) continue;
    if (IsFree(c)) {
      if (Cell* hit = Split(c, w, h)) return hit;
      continue;
    }
    if (!push(c->bottom) || !push(c->right)) return nullptr;
  }
  return nullptr;
}

Cell* MGLAreaAllocator::Grow(int32_t w, int32_t h) {
  const int64_t rw = m_root->size.w, rh = m_root->size.h;
  Cell* root = nullptr;
  Cell* target = nullptr;
  if (rw <= rh && rw + w <= m_largest.w) {
    const int64_t nw = RoundSize(rw + w), nh = RoundSize(rh > h ? rh : h);
    if (nw < 0 || nh < 0) return nullptr;
    root = NewCell(0, 0, nw, nh);
    Cell* right = NewCell(rw, 0, nw - rw, nh);
    Cell* bottom = nh > rh ? NewCell(0, rh, rw, nh - rh) : nullptr;
    if (!root || !right || (nh > rh && !bottom)) {
      zsl_stub_free(root);
      zsl_stub_free(right);
      zsl_stub_free(bottom);
      return nullptr;
    }
    root->rect = MGLImageRect(0, 0, int32_t(rw), int32_t(rh));
    root->right = right;
    root->bottom = bottom;
    right->parent = root;
    if (bottom) bottom->parent = root;
    target = right;
  } else if (rh + h <= m_largest.h) {
    const int64_t nw = RoundSize(rw > w ? rw : w), nh = RoundSize(rh + h);
    if (nw < 0 || nh < 0) return nullptr;
    root = NewCell(0, 0, nw, nh);
    if (!root) return nullptr;
    if (!Split(root, int32_t(rw), int32_t(rh)) || !root->bottom) {
      zsl_stub_free(root->right);
      zsl_stub_free(root);
      return nullptr;
    }
    target = root->bottom;
  } else {
    return nullptr;
  }
  if (!Split(target, w, h)) {
    zsl_stub_free(root->right);
    zsl_stub_free(root->bottom);
    zsl_stub_free(root);
    return nullptr;
  }
  root->previousRoot = m_root;
  m_root->parent = root;
  m_root = root;
  m_cursor = target;
  return target;
}

Cell* MGLAreaAllocator::Allocate(int32_t w, int32_t h) {
  // A rectangle beyond the largest area fits in no area the allocator may
  // make, first or grown (growth widens the area to a taller or wider one).
  if (w < 0 || h < 0 || w > m_largest.w || h > m_largest.h) return nullptr;
  if (w == 0 || h == 0) return Empty(w, h);
  if (!m_root) {
    int64_t cw, ch;
    if (m_flags & flagPowerOf2) {
      cw = RoundSize(w);
      ch = RoundSize(h);
    } else {
      // The smallest first area never goes past the largest.
      cw = w > m_smallest.w ? w : m_smallest.w < m_largest.w ? m_smallest.w : m_largest.w;
      ch = h > m_smallest.h ? h : m_smallest.h < m_largest.h ? m_smallest.h : m_largest.h;
    }
    if (cw < 0 || ch < 0) return nullptr;
    Cell* root = NewCell(0, 0, cw, ch);
    if (!root) return nullptr;
    if (!Split(root, w, h)) {
      zsl_stub_free(root);
      return nullptr;
    }
    m_root = m_cursor = root;
    return root;
  }
  Cell* hit = FindIn(m_cursor, w, h);
  for (Cell* from = m_cursor; !hit && from->parent; from = from->parent) {
    Cell* p = from->parent;
    if (p->right != from) hit = FindIn(p->right, w, h);
    if (!hit && p->bottom != from) hit = FindIn(p->bottom, w, h);
  }
  if (hit) {
    m_cursor = hit;
    return hit;
  }
  return Grow(w, h);
}

// An empty rectangle covers no pixel, so it takes no cell of the tree: a
// split for it would leave the cell looking free, and the next split would
// hand it out again over its own children.
Cell* MGLAreaAllocator::Empty(int32_t w, int32_t h) {
  Cell* c = NewCell(0, 0, w, h);
  if (!c) return nullptr;
  c->rect = MGLImageRect(0, 0, w, h);
  const uint32_t n = m_empty.GetLength();
  m_empty.Add(c);
  if (m_empty.GetLength() != n + 1) {
    zsl_stub_free(c);
    return nullptr;
  }
  return c;
}

uint32_t MGLAreaAllocator::AllocateAreas(Cell** cells, const MGLSize* sizes, uint32_t count, uint32_t* indexes) {
  if (!cells || !sizes || count == 0) return 0;
  // Selection sort on (height, width) keys kept beside the indexes, so the
  // scan for the greatest reads one contiguous array; the strict compare
  // keeps the first of equal keys met, as the swaps left them.
  MSystem::SArray<uint32_t> order;
  MSystem::SArray<int64_t> keys;
  uint32_t* index = order.GetBuffer(count);
  int64_t* key = keys.GetBuffer(count);
  if (!index || !key || order.GetLength() != count || keys.GetLength() != count) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    index[i] = i;
    key[i] = int64_t(uint64_t(int64_t(sizes[i].h)) << 32 | (uint32_t(sizes[i].w) ^ 0x80000000u));
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t best = i;
    int64_t bestKey = key[i];
    for (uint32_t j = i + 1; j < count; ++j)
      if (key[j] > bestKey) {
        best = j;
        bestKey = key[j];
      }
    key[best] = key[i];
    key[i] = bestKey;
    const uint32_t t = index[i];
    index[i] = index[best];
    index[best] = t;
  }
  uint32_t placed = 0;
  for (uint32_t i = 0; i < count; ++i) cells[i] = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = index[i];
    cells[e] = Allocate(sizes[e].w, sizes[e].h);
    if (!cells[e]) continue;
    if (indexes) indexes[placed] = e;
    ++placed;
  }
  return placed;
}

MGLSize MGLAreaAllocator::GetAreaSize() const { return m_root ? m_root->size : MGLSize(); }

}  // namespace MirelGL
