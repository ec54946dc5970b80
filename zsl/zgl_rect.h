// Points and rectangles of the old graphics layer.
//
// A ZGL_RECT includes its right column and bottom row: it covers
// right - left + 1 columns, and the whole of a w x h image is
// {0, 0, w - 1, h - 1}. A rectangle with right < left or bottom < top is
// empty; the empty rectangle the operations produce is {0, 0, -1, -1}
// ({0, 0, 0, 0} covers one pixel). All arithmetic is on 32-bit signed
// integers; nothing normalises or allocates, and default construction
// leaves the fields unset as for any plain record.
#pragma once
#include <cstdint>

struct ZGL_POINT {
  int32_t x;
  int32_t y;

  ZGL_POINT() = default;
  ZGL_POINT(int32_t px, int32_t py) : x(px), y(py) {}
  ZGL_POINT& operator+=(const ZGL_POINT& p) {
    x += p.x;
    y += p.y;
    return *this;
  }
};

struct ZGL_RECT {
  int32_t left;
  int32_t top;
  int32_t right;   // last column, inclusive
  int32_t bottom;  // last row, inclusive

  ZGL_RECT() = default;
  ZGL_RECT(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

  // Clips this rectangle to r. Rectangles that share only a column or a row
  // overlap; without overlap this becomes {0, 0, -1, -1} and the result is
  // false. The test is the four comparisons alone: an empty or inverted
  // rectangle is not treated apart.
  bool Intersect(const ZGL_RECT& r) {
    if (left <= r.right && top <= r.bottom && right >= r.left && bottom >= r.top) {
      if (r.left > left) left = r.left;
      if (r.top > top) top = r.top;
      if (r.right < right) right = r.right;
      if (r.bottom < bottom) bottom = r.bottom;
      return true;
    }
    *this = ZGL_RECT(0, 0, -1, -1);
    return false;
  }

  // Widens this rectangle to cover r, field by field; empty ones included.
  void Union(const ZGL_RECT& r) {
    if (r.left < left) left = r.left;
    if (r.top < top) top = r.top;
    if (r.right > right) right = r.right;
    if (r.bottom > bottom) bottom = r.bottom;
  }
};

// A rectangle by position and size, the form the image views take.
struct ZGL_IMAGE_RECT {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;

  ZGL_IMAGE_RECT() = default;
  ZGL_IMAGE_RECT(int32_t px, int32_t py, int32_t w, int32_t h) : x(px), y(py), width(w), height(h) {}
  explicit ZGL_IMAGE_RECT(const ZGL_RECT& r) { *this = r; }
  ZGL_IMAGE_RECT& operator=(const ZGL_RECT& r) {
    x = r.left;
    y = r.top;
    width = r.right - r.left + 1;
    height = r.bottom - r.top + 1;
    return *this;
  }
};
