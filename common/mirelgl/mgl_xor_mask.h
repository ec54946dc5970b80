// Even-odd fills into one-bit masks by toggling pixels.
//
// A mask is an image buffer record of depth 1 (width, height, pitchLine and
// pixels are used); in each byte the most significant bit is the leftmost
// pixel. Points are in mask pixel units. A pixel row y is covered from
// the first pixel whose left edge is at or right of the left outline, in
// 16.16 fixed point, to the last whose left edge is left of the right
// outline; rows run from the first y at or below the top vertex to the
// last above the bottom one. Toggling every triangle of a fan thus leaves
// exactly the even-odd fill of its outline, and drawing the same shape
// twice restores the mask. Everything outside the mask is clipped; a
// triangle with a non-finite coordinate toggles nothing.
//
// A Bezier path is 3N + 1 points: P0, then two control points and an end
// point per cubic segment.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/s2d_float_vector.h"

namespace MirelGL {

// True when at least one pixel was toggled.
bool mglXorTriangleMask(MGLImageBuffer* mask, const S2DFloatVector& p0, const S2DFloatVector& p1,
                        const S2DFloatVector& p2);
// The fan (P0, P(i - 1), P(i)) for i from 2 to count - 1.
bool mglXorPolygonMask(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count);
// The fan of the on-curve points, then for each segment the fan of its
// flattened curve (floor(sqrt(L)) + 1 steps, at most 255, L the length of
// the control polygon; none below 1).
bool mglXorBezierMask(MGLImageBuffer* mask, const S2DFloatVector* points, uint32_t count);
// The point at t of segment k, into *out; *out is left alone when the
// array holds fewer than 3k + 4 points.
S2DFloatVector* mglBezierPoint(const S2DFloatVectorArray& array, double t, S2DFloatVector* out, uint32_t k);

}  // namespace MirelGL
