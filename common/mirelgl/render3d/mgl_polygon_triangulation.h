// Ear clipping of a simple polygon given by its corners in 3D (not
// necessarily planar, convex or free of repeated points).
//
// Ring: a {previous, next} pair of corner indices per corner in the
// caller's scratch array (2 x count entries); a removed corner has
// previous = -1, and the remaining corners always form one closed ring.
// Normal N: the sum over the corners of the unit corner normals
// (p[prev] - p[i]) x (p[next] - p[i]); a corner is convex when its normal
// does not point against N. Every triangle (a, b, c) appended has
// (p[b] - p[a]) x (p[c] - p[a]) against N: the polygon's own winding.
// Arithmetic in single precision, square roots in double. The caller's two
// arrays are the only memory used.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"

namespace MirelGL {

// Most corners a polygon may have, and most steps (corners looked at by the
// ear tests and the centroid walks) its clipping may take: the work grows
// with the square to the cube of the corner count, so a larger or more
// tangled polygon is refused rather than left to run for minutes.
constexpr uint32_t kMaxPolygonCorners = 1u << 16;
constexpr uint64_t kMaxTriangulationWork = uint64_t{1} << 25;

// Appends the triangles (three indices each) to out and returns out's
// length; 0 (out untouched) for fewer than 3 corners, fewer than 3 left
// after merging corners closer than the tolerance to their predecessor, a
// null point list, more than kMaxPolygonCorners corners, clipping past
// kMaxTriangulationWork steps, or a polygon too large for the arrays.
uint32_t TriangulatePolygon(MSystem::SArray<uint32_t>& out, MSystem::SArray<int32_t>& ring,
                            const S4DFloatVector* points, uint32_t count);

// True when the corner's normal does not point against normal.
bool IsConvexCorner(const int32_t* ring, int32_t corner, const S3DFloatVector& normal, const S4DFloatVector* points);

// The first convex corner after next (stopping before stop) whose ear no
// corner blocks; fallback when there is none.
int32_t FindEar(int32_t fallback, int32_t stop, int32_t next, const int32_t* ring, const S3DFloatVector& normal,
                const S4DFloatVector* points, float tolerance);

// True when a remaining corner lies strictly inside the corner's ear or
// within the tolerance of one of its edges away from the edge's ends.
bool HasPointInEar(int32_t corner, const int32_t* ring, const S3DFloatVector& normal, const S4DFloatVector* points,
                   float tolerance);

}  // namespace MirelGL
