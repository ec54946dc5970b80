/*
 * Clips and moves rectangles held as inclusive corners, where an overlap of a single pixel still
 * counts.
 */
#include "common/mirelgl/mgl_image_geometry.h"

namespace MirelGL {

bool MGLImageBounds::Intersect(const MGLImageBounds& o) {
  // With inclusive corners, {0, 0, 3, 3} and {3, 3, 5, 5} pass this test and meet in {3, 3, 3, 3}.
  if (o.right < left || o.left > right || o.bottom < top || o.top > bottom) {
    SetEmpty();
    return false;
  }
  if (o.left > left) left = o.left;
  if (o.top > top) top = o.top;
  if (o.right < right) right = o.right;
  if (o.bottom < bottom) bottom = o.bottom;
  // An empty operand (right < left) would otherwise pass as an overlap.
  if (IsEmpty()) {
    SetEmpty();
    return false;
  }
  return true;
}

MGLImageBounds MGLImageBounds::IntersectionWith(const MGLImageBounds& other) const {
  MGLImageBounds copy = *this;
  copy.Intersect(other);
  return copy;
}

void MGLImageBounds::Offset(const MGLPoint& pt) {
  left += pt.x;
  right += pt.x;
  top += pt.y;
  bottom += pt.y;
}

}  // namespace MirelGL
