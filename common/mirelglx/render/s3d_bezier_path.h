// Bezier paths of the vector sequencers: free functions over an array of
// 3n + 1 control points (point 3i starts segment i, 3i + 1 and 3i + 2 are
// its handles, 3i + 3 ends it and starts the next). The segment of a path
// parameter is mglFindBezierSegment's (equal parts, a boundary belongs to
// the earlier segment).
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_vector.h"
#include "system/s_array.h"

namespace MirelGL {

using S3DBezierPath = MSystem::SArray<S3DVector>;

// Splits src at the path parameter t into left (points up to the split)
// and right (from the split on). Nothing happens for fewer than 4 points.
// src must not be left or right.
void SplitBezierPath(const S3DBezierPath& src, double t, S3DBezierPath& left, S3DBezierPath& right);

// The point of the first segment at t; zero for 3 points or fewer.
S3DVector EvaluateBezierSegment(const S3DBezierPath& src, double t);

// A two-segment path (7 points) from p0 through p1 to p2; the handles at p1
// run along the chord p2 - p0 scaled by the in and out factors.
void BuildBezierPath(S3DBezierPath& dst, const S3DVector& p0, const S3DVector& p1, const S3DVector& p2,
                     double startWeight, double inFactor, double outFactor, double endWeight);

// One more segment ending at p, leaving the last point along the last
// handle's direction; a path of fewer than two points is left unchanged.
void AppendBezierPoint(S3DBezierPath& dst, const S3DVector& p, double tangentFactor, double endWeight);

// Inserts p at index (clamped to the length).
void InsertBezierPoint(S3DBezierPath& dst, uint32_t index, const S3DVector& p);
// Inserts count zeroed values at index (clamped to the length).
void InsertZeroValues(MSystem::SArray<double>& dst, uint32_t index, uint32_t count);

}  // namespace MirelGL
