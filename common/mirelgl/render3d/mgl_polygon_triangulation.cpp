#include "common/mirelgl/render3d/mgl_polygon_triangulation.h"

#include <cmath>

#include "common/mirelgl/render3d/mgl_vector_kernels.h"

namespace MirelGL {

namespace {

inline int32_t Prev(const int32_t* ring, int32_t i) { return ring[2 * i]; }
inline int32_t Next(const int32_t* ring, int32_t i) { return ring[2 * i + 1]; }

inline S3DFloatVector At(const S4DFloatVector* points, int32_t i) {
  return {points[i].x, points[i].y, points[i].z};
}
inline S3DFloatVector Sub(const S3DFloatVector& a, const S3DFloatVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline S3DFloatVector Cross(const S3DFloatVector& a, const S3DFloatVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Dot(const S3DFloatVector& a, const S3DFloatVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// (p[prev] - p[i]) x (p[next] - p[i]).
S3DFloatVector CornerNormal(const S4DFloatVector* points, int32_t prev, int32_t i, int32_t next) {
  const S3DFloatVector p = At(points, i);
  return Cross(Sub(At(points, prev), p), Sub(At(points, next), p));
}

void Unlink(int32_t* ring, int32_t i) {
  const int32_t a = Prev(ring, i), b = Next(ring, i);
  ring[2 * b] = a;
  ring[2 * a + 1] = b;
  ring[2 * i] = -1;
}

// Within the tolerance of the edge from s to e, away from its ends.
bool NearEdge(const S3DFloatVector& k, const S3DFloatVector& s, const S3DFloatVector& e, float t) {
  S3DFloatVector dir = Sub(e, s);
  const double length = dir.Length();
  dir.Normalize();
  const S3DFloatVector d = Sub(k, s);
  const float along = Dot(d, dir);
  if (!(t < along && along < length - t)) return false;
  return Dot(d, d) - along * along < t * t;
}

}  // namespace

bool IsConvexCorner(const int32_t* ring, int32_t corner, const S3DFloatVector& normal, const S4DFloatVector* points) {
  return Dot(CornerNormal(points, Prev(ring, corner), corner, Next(ring, corner)), normal) >= 0;
}

namespace {

// The ear test; each corner looked at adds one to work.
bool PointInEar(int32_t corner, const int32_t* ring, const S4DFloatVector* points, float tolerance, uint64_t& work) {
  const int32_t a = Prev(ring, corner), b = Next(ring, corner);
  const S3DFloatVector pv = At(points, corner), pa = At(points, a), pb = At(points, b);
  const S3DFloatVector n = Cross(Sub(pa, pv), Sub(pb, pv));
  for (int32_t k = Next(ring, b); k != a; k = Next(ring, k)) {
    ++work;
    const S3DFloatVector pk = At(points, k);
    if (Dot(Cross(Sub(pa, pk), Sub(pb, pk)), n) > 0 && Dot(Cross(Sub(pb, pk), Sub(pv, pk)), n) > 0 &&
        Dot(Cross(Sub(pv, pk), Sub(pa, pk)), n) > 0)
      return true;
    if (NearEdge(pk, pv, pa, tolerance) || NearEdge(pk, pa, pb, tolerance) || NearEdge(pk, pb, pv, tolerance))
      return true;
  }
  return false;
}

int32_t SearchEar(int32_t fallback, int32_t stop, int32_t next, const int32_t* ring, const S3DFloatVector& normal,
                  const S4DFloatVector* points, float tolerance, uint64_t& work) {
  for (int32_t r = Next(ring, next); r != stop && r != fallback; r = Next(ring, r)) {
    ++work;
    if (IsConvexCorner(ring, r, normal, points) && !PointInEar(r, ring, points, tolerance, work)) return r;
  }
  return fallback;
}

}  // namespace

bool HasPointInEar(int32_t corner, const int32_t* ring, const S3DFloatVector&, const S4DFloatVector* points,
                   float tolerance) {
  uint64_t work = 0;
  return PointInEar(corner, ring, points, tolerance, work);
}

int32_t FindEar(int32_t fallback, int32_t stop, int32_t next, const int32_t* ring, const S3DFloatVector& normal,
                const S4DFloatVector* points, float tolerance) {
  uint64_t work = 0;
  return SearchEar(fallback, stop, next, ring, normal, points, tolerance, work);
}

uint32_t TriangulatePolygon(MSystem::SArray<uint32_t>& out, MSystem::SArray<int32_t>& ring,
                            const S4DFloatVector* points, uint32_t count) {
  if (count < 3 || !points || count > kMaxPolygonCorners) return 0;
  // Every triangle's room up front, so clipping never allocates and a
  // polygon too large for the arrays changes nothing.
  const uint64_t most = uint64_t{out.GetLength()} + 3 * (uint64_t{count} - 2);
  // Grown by the usual rule, not to the exact need: a caller appending
  // many polygons to one array would otherwise copy it at every call.
  if (most > UINT32_MAX) return 0;
  if (most > out.GetCapacity() &&
      !out.TryReserve(MSystem::SArrayStorage::GrownCapacity(out.GetCapacity(), static_cast<uint32_t>(most))) &&
      !out.TryReserve(static_cast<uint32_t>(most)))
    return 0;
  if (ring.GetLength() < 2 * count) {
    if (!ring.TryReserve(2 * count)) return 0;
    ring.SetLength(2 * count);
  }
  int32_t* r = ring.GetData();
  const int32_t n = static_cast<int32_t>(count);
  for (int32_t i = 0; i < n; ++i) {
    r[2 * i] = i == 0 ? n - 1 : i - 1;
    r[2 * i + 1] = i == n - 1 ? 0 : i + 1;
  }
  // The sum of the unit corner normals; it points the polygon's way only
  // while convex corners outnumber reflex ones, so where it disagrees with
  // the area normal (-sum p[i] x p[i + 1], which sides with the corners of
  // larger turn) the area normal is taken.
  S3DFloatVector normal, area;
  for (int32_t i = 0; i < n; ++i) {
    S3DFloatVector c = CornerNormal(points, Prev(r, i), i, Next(r, i));
    c.Normalize();
    normal = normal + c;
    area = area + Cross(At(points, Next(r, i)), At(points, i));
  }
  if (Dot(normal, area) < 0) normal = area;
  S4DFloatVector lo, hi;
  mglCalcVectorBounds(&lo, &hi, points, count);
  const float t = static_cast<float>(0.001 * S3DFloatVector{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}.Length());

  int32_t left = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = Prev(r, i);
    if (p != i && Sub(At(points, i), At(points, p)).Length() < t)
      Unlink(r, i);
    else
      ++left;
  }
  if (left < 3) return 0;

  // Clipping costs up to the cube of the corner count; past the budget the
  // polygon is refused whole rather than left half cut.
  const uint32_t start = out.GetLength();
  uint64_t work = 0;
  auto overrun = [&] {
    if (work <= kMaxTriangulationWork) return false;
    out.SetLength(start);
    return true;
  };
  int32_t first = 0;
  while (Prev(r, first) < 0) ++first;
  auto clip = [&](int32_t corner) {
    if (corner == first) first = Next(r, corner);
    Unlink(r, corner);
  };
  auto triangle = [&out](int32_t a, int32_t b, int32_t c) {
    out.Add(static_cast<uint32_t>(a));
    out.Add(static_cast<uint32_t>(b));
    out.Add(static_cast<uint32_t>(c));
  };
  for (;;) {
    // The corner farthest from the centroid is convex on any plane polygon.
    // Walked along the ring from its lowest corner: the corners in index
    // order, without the removed ones.
    S3DFloatVector mean;
    int32_t i = first;
    do {
      mean = mean + At(points, i);
      i = Next(r, i);
    } while (i != first);
    mean = mean / left;
    work += 2 * uint64_t(left);
    int32_t w = -1;
    float farthest = -1;
    i = first;
    for (int32_t k = 0; k < left; ++k, i = Next(r, i)) {
      const S3DFloatVector d = Sub(At(points, i), mean);
      const float d2 = Dot(d, d);
      // NaN corners are never the farthest, but one is always chosen.
      if (w < 0 || d2 > farthest) {
        w = i;
        farthest = d2;
      }
    }
    const int32_t pw = Prev(r, w), xw = Next(r, w);
    int32_t ear;
    if (!IsConvexCorner(r, w, normal, points))
      ear = SearchEar(w, pw, xw, r, normal, points, t, work);
    else if (!PointInEar(w, r, points, t, work))
      ear = w;
    else if (IsConvexCorner(r, xw, normal, points) && !PointInEar(xw, r, points, t, work))
      ear = xw;
    else if (IsConvexCorner(r, pw, normal, points) && !PointInEar(pw, r, points, t, work))
      ear = pw;
    else
      ear = SearchEar(w, pw, xw, r, normal, points, t, work);
    if (overrun()) return 0;

    const int32_t a = Prev(r, ear), b = Next(r, ear);
    triangle(ear, b, a);
    clip(ear);
    if (--left < 3) return out.GetLength();

    // Clip on along the chain while the corners next to the cut are ears.
    int32_t candidate = b, other = a;
    while (candidate >= 0 && Prev(r, candidate) >= 0) {
      const int32_t pa = Prev(r, candidate), pb = Next(r, candidate);
      // A reflex corner's triangle lies outside the polygon: it ends the
      // chain on its side like a blocked one.
      const bool blocked = !IsConvexCorner(r, candidate, normal, points) || PointInEar(candidate, r, points, t, work);
      if (overrun()) return 0;
      if (blocked) {
        candidate = other;
        other = -1;
        continue;
      }
      triangle(candidate, pb, pa);
      clip(candidate);
      if (--left < 3) return out.GetLength();
      candidate = other;
      other = pb;
    }
  }
}

}  // namespace MirelGL
