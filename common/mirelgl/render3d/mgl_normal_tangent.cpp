// Strip indices, normals and tangent frames of triangle meshes.
#include "common/mirelgl/render3d/mgl_normal_tangent.h"

#include <cmath>
#include <initializer_list>

namespace MirelGL {

namespace {

// (b - a) x (c - a) in single precision, normalised (unchanged when 0).
S3DFloatVector FaceNormal(const S4DFloatVector& a, const S4DFloatVector& b, const S4DFloatVector& c) {
  // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); reversing the winding flips the sign.
  const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  S3DFloatVector n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
  n.Normalize();
  return n;
}

void AddTo(S4DFloatVector& v, const S3DFloatVector& n) {
  v.x += n.x;
  v.y += n.y;
  v.z += n.z;
}

// Only x, y and z are scaled; a vertex that gathered no face normal stays zero.
void NormalizeAll(S4DFloatVector* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    S3DFloatVector u{v[i].x, v[i].y, v[i].z};
    u.Normalize();
    v[i].x = u.x;
    v[i].y = u.y;
    v[i].z = u.z;
  }
}

// Cleared output of n entries.
S4DFloatVector* Cleared(MSystem::SArray<S4DFloatVector>& a, uint32_t n) {
  S4DFloatVector* p = a.GetBuffer(n);
  // The array may still hold results of an earlier call, and the callers add into the entries, so
  // they have to start at zero.
  for (uint32_t i = 0; i < n; ++i) p[i] = S4DFloatVector{};
  return p;
}

// Vertices of strip triangle i, the odd ones swapped so all keep one winding.
inline void StripTriangle(uint32_t i, uint32_t& i0, uint32_t& i1, uint32_t& i2) {
  // Triangle 0 is (0, 1, 2) and triangle 1 is (1, 3, 2). i0 is below the other two in both cases,
  // which lets a caller range check i1 and i2 alone.
  i0 = i;
  i1 = i + 1 + (i & 1);
  i2 = i + 2 - (i & 1);
}

// d, and r = 1 / d when |d| > 1e-8 (in double); false for a degenerate map.
inline bool Reciprocal(float du1, float dv1, float du2, float dv2, double& r) {
  const float d = du1 * dv2 - du2 * dv1;
  // Written as a negated comparison so that a NaN determinant is rejected too.
  if (!(std::fabs(static_cast<double>(d)) > 1e-8)) return false;
  r = 1.0 / static_cast<double>(d);
  return true;
}

// a (s) - b (t) per component, each product rounded to float first.
inline float Diff(float a, double s, float b, double t) {
  return static_cast<float>(a * s) - static_cast<float>(b * t);
}

// Solves e1 = du1 t + dv1 b and e2 = du2 t + dv2 b for t and b. With e1 = (2,0,0), e2 = (0,2,0)
// and deltas (1,0) and (0,1), r is 1 and the result is t = (2,0,0), b = (0,2,0): the lengths
// follow the texture scale and are not normalised.
void TriangleFrame(const float* e1, const float* e2, float du1, float dv1, float du2, float dv2,
                   S3DFloatVector& t, S3DFloatVector& b) {
  double r = 0.0;
  if (!Reciprocal(du1, dv1, du2, dv2, r)) {
    t = S3DFloatVector{};
    b = S3DFloatVector{};
    return;
  }
  const double a1 = dv2 * r, a2 = dv1 * r, b1 = du1 * r, b2 = du2 * r;
  t = S3DFloatVector{Diff(e1[0], a1, e2[0], a2), Diff(e1[1], a1, e2[1], a2), Diff(e1[2], a1, e2[2], a2)};
  b = S3DFloatVector{Diff(e2[0], b1, e1[0], b2), Diff(e2[1], b1, e1[1], b2), Diff(e2[2], b1, e1[2], b2)};
}

}  // namespace

uint32_t* mglMakeStripTriangleIndices(MSystem::SArray<uint32_t>& indices, uint32_t countTriangle) {
  // Computed in 64 bits, since three times a large count would wrap in 32; null is returned before
  // the array is touched.
  const uint64_t total = uint64_t{countTriangle} * 3;
  if (total > 0xFFFFFFFFu || countTriangle > 0xFFFFFFFDu) return nullptr;
  uint32_t* p = indices.GetBuffer(static_cast<uint32_t>(total));
  for (uint32_t i = 0; i < countTriangle; ++i) {
    p[3 * i] = i;
    p[3 * i + 1] = i + 1 + (i & 1);
    p[3 * i + 2] = i + 2 - (i & 1);
  }
  return p;
}

void mglMakeFlatNormals(MSystem::SArray<S4DFloatVector>& normals, uint32_t countTriangle, uint32_t countVertex,
                        const S4DFloatVector* positions) {
  S4DFloatVector* out = normals.GetBuffer(countVertex);
  if (!positions) return;
  // Bounded by the whole triangles in the vertex array: 5 triangles over 10 vertices give n = 3,
  // and vertex 9 keeps what the buffer held.
  const uint32_t whole = countVertex / 3;
  const uint32_t n = countTriangle < whole ? countTriangle : whole;
  for (uint32_t i = 0; i < n; ++i) {
    const S3DFloatVector f = FaceNormal(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    for (uint32_t k = 0; k < 3; ++k) {
      out[3 * i + k].x = f.x;
      out[3 * i + k].y = f.y;
      out[3 * i + k].z = f.z;
    }
  }
}

bool mglMakeNormals(MSystem::SArray<S4DFloatVector>& normals, int32_t kind, uint32_t countTriangle,
                    uint32_t countVertex, const S4DFloatVector* positions, const uint32_t* indices) {
  if (indices) {
    if (kind != 4 || !positions) return false;
    S4DFloatVector* out = Cleared(normals, countVertex);
    for (uint32_t t = 0; t < countTriangle; ++t) {
      // size_t keeps 3 * t from wrapping at large counts where size_t is 64 bits wide.
      const uint32_t i0 = indices[3 * size_t{t}], i1 = indices[3 * size_t{t} + 1], i2 = indices[3 * size_t{t} + 2];
      if (i0 >= countVertex || i1 >= countVertex || i2 >= countVertex) continue;
      const S3DFloatVector f = FaceNormal(positions[i0], positions[i1], positions[i2]);
      // Each face adds a unit vector, so a large triangle weighs no more than a small one. Faces
      // (0,0,1) and (1,0,0) meeting at a vertex sum to (1,0,1) and end as about (0.71,0,0.71).
      AddTo(out[i0], f);
      AddTo(out[i1], f);
      AddTo(out[i2], f);
    }
    NormalizeAll(out, countVertex);
    return true;
  }
  if (kind == 4) {
    if (!positions) return false;
    mglMakeFlatNormals(normals, countTriangle, countVertex, positions);
    return true;
  }
  // The count test keeps countTriangle + 2 from wrapping to a tiny array.
  if (kind != 5 || !positions || countTriangle > 0xFFFFFFFDu) return false;
  const uint32_t n = countTriangle + 2;
  // Sized by the strip, not by countVertex: entries at or past countVertex stay zero because the
  // triangles that reach them are skipped.
  S4DFloatVector* out = Cleared(normals, n);
  for (uint32_t t = 0; t < countTriangle; ++t) {
    uint32_t i0, i1, i2;
    StripTriangle(t, i0, i1, i2);
    if (i1 >= countVertex || i2 >= countVertex) continue;
    const S3DFloatVector f = FaceNormal(positions[i0], positions[i1], positions[i2]);
    AddTo(out[i0], f);
    AddTo(out[i1], f);
    AddTo(out[i2], f);
  }
  NormalizeAll(out, n);
  return true;
}

void mglCalcTriangleTangent(S3DFloatVector& tangent, S3DFloatVector& bitangent, const float* edge1,
                            const float* edge2, const float* delta1, const float* delta2) {
  TriangleFrame(edge1, edge2, delta1[0], delta1[1], delta2[0], delta2[1], tangent, bitangent);
}

bool S3DTangentSpaceBuilder::Build(int32_t kind, uint32_t countTriangle, uint32_t countVertex,
                                   const S4DFloatVector* positions, const S2DFloatVector* uvs,
                                   const uint32_t* indices) {
  const bool indexed = kind == 4 && indices;
  const bool strip = kind == 5 && !indices;
  if ((!indexed && !strip) || !positions || !uvs) return false;
  if (strip) {
    if (countTriangle > 0xFFFFFFFDu) return false;
    // Vertices past the strip's end take part in no triangle, so the results are cut to the strip:
    // 4 triangles and 10 vertices give 6 entries.
    const uint32_t n = countTriangle + 2;
    if (countVertex > n) countVertex = n;
  }
  S4DFloatVector* ts = Cleared(m_tangents, countVertex);
  S4DFloatVector* bs = Cleared(m_bitangents, countVertex);
  uint32_t* counts = m_counts.GetBuffer(countVertex);
  for (uint32_t i = 0; i < countVertex; ++i) counts[i] = 0;

  for (uint32_t t = 0; t < countTriangle; ++t) {
    uint32_t i0, i1, i2;
    if (indexed) {
      i0 = indices[3 * size_t{t}];
      i1 = indices[3 * size_t{t} + 1];
      i2 = indices[3 * size_t{t} + 2];
    } else {
      StripTriangle(t, i0, i1, i2);
    }
    if (i0 >= countVertex || i1 >= countVertex || i2 >= countVertex) continue;
    const S4DFloatVector &p0 = positions[i0], &p1 = positions[i1], &p2 = positions[i2];
    const float e1[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const float e2[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    S3DFloatVector tv, bv;
    TriangleFrame(e1, e2, uvs[i1].x - uvs[i0].x, uvs[i1].y - uvs[i0].y, uvs[i2].x - uvs[i0].x,
                  uvs[i2].y - uvs[i0].y, tv, bv);
    // A triangle with a degenerate mapping adds zero vectors but still counts, so it shortens the
    // average: (2,0,0) from one triangle and zero from another give (1,0,0).
    for (const uint32_t v : {i0, i1, i2}) {
      AddTo(ts[v], tv);
      AddTo(bs[v], bv);
      ++counts[v];
    }
  }
  for (uint32_t i = 0; i < countVertex; ++i) {
    // An unused vertex keeps its cleared zeros, and a division by zero is avoided.
    if (counts[i] == 0) continue;
    const float k = 1.0f / static_cast<float>(counts[i]);
    ts[i].x *= k;
    ts[i].y *= k;
    ts[i].z *= k;
    bs[i].x *= k;
    bs[i].y *= k;
    bs[i].z *= k;
  }
  return true;
}

}  // namespace MirelGL
