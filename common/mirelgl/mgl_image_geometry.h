// Geometry records of the graphics library's images. Every field is a
// signed 32-bit integer.
//
//  MGLPoint        x, y
//  MGLSize         w, h
//  MGLImageRect    x, y, w, h        empty when w <= 0 or h <= 0
//  MGLImageBounds  left, top, right, bottom (inclusive corners); the empty
//                  value is {0, 0, -1, -1}
#pragma once
#include <cstdint>

namespace MirelGL {

struct MGLImageRect;

struct MGLPoint {
  int32_t x = 0;
  int32_t y = 0;

  constexpr MGLPoint() = default;
  constexpr MGLPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  constexpr bool operator!=(const MGLPoint& o) const { return x != o.x || y != o.y; }
  constexpr bool operator==(const MGLPoint& o) const { return !(*this != o); }
  constexpr MGLPoint operator+(const MGLPoint& o) const { return MGLPoint(x + o.x, y + o.y); }
  constexpr MGLPoint& operator+=(const MGLPoint& o) {
    x += o.x;
    y += o.y;
    return *this;
  }
};

struct MGLSize {
  int32_t w = 0;
  int32_t h = 0;

  constexpr MGLSize() = default;
  constexpr MGLSize(int32_t w_, int32_t h_) : w(w_), h(h_) {}
  constexpr bool operator!=(const MGLSize& o) const { return w != o.w || h != o.h; }
  constexpr bool operator==(const MGLSize& o) const { return !(*this != o); }
  constexpr MGLSize GetSize() const { return *this; }
  constexpr MGLImageRect GetRect() const;
};

struct MGLImageRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;

  constexpr MGLImageRect() = default;
  constexpr MGLImageRect(int32_t x_, int32_t y_, int32_t w_, int32_t h_) : x(x_), y(y_), w(w_), h(h_) {}
  constexpr bool operator!=(const MGLImageRect& o) const { return x != o.x || y != o.y || w != o.w || h != o.h; }
  constexpr bool operator==(const MGLImageRect& o) const { return !(*this != o); }
  constexpr bool IsEmpty() const { return w <= 0 || h <= 0; }
  constexpr MGLPoint GetPosition() const { return MGLPoint(x, y); }
  constexpr MGLSize GetSize() const { return MGLSize(w, h); }
  // {0, 0, w, h}
  constexpr MGLImageRect GetRect() const { return MGLImageRect(0, 0, w, h); }
};

constexpr MGLImageRect MGLSize::GetRect() const { return MGLImageRect(0, 0, w, h); }

struct MGLImageBounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;

  constexpr MGLImageBounds() = default;
  constexpr MGLImageBounds(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  // {x, y, x + w - 1, y + h - 1}
  static constexpr MGLImageBounds FromRect(const MGLImageRect& r) {
    return MGLImageBounds(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1);
  }
  constexpr bool operator!=(const MGLImageBounds& o) const {
    return left != o.left || top != o.top || right != o.right || bottom != o.bottom;
  }
  constexpr bool operator==(const MGLImageBounds& o) const { return !(*this != o); }
  constexpr bool IsEmpty() const { return right < left || bottom < top; }
  constexpr int32_t Width() const { return right - left + 1; }
  constexpr int32_t Height() const { return bottom - top + 1; }
  constexpr void SetEmpty() { *this = MGLImageBounds(); }

  // Clips this rectangle to other in place; false (and the empty value)
  // when they do not overlap.
  bool Intersect(const MGLImageBounds& other);
  // The same on a copy; the result is empty when they do not overlap.
  MGLImageBounds IntersectionWith(const MGLImageBounds& other) const;
  void Offset(const MGLPoint& pt);
};

}  // namespace MirelGL
