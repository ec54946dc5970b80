// The polyhedron controller's face builder: texture projection of a face,
// the bevel band and the rings of a face (s3d_polyhedron_mesh_controller.h).
//
// Arithmetic is single precision except where noted (the ring angles are
// taken in double), so equal settings give identical meshes.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"
#include "common/mirelglx/render/mesh/s3d_polyhedron_mesh_controller.h"

namespace MirelGL {

using Polyhedron = S3DPolyhedronMeshController;

namespace {

constexpr double kPi = 3.14159265358979323846;

S3DFloatVector Scaled(const S3DFloatVector& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
S3DFloatVector Unit(const S3DFloatVector& v) {
  S3DFloatVector out;
  return v.Normalized(out);
}

// Rows and offsets of the "cube" projection by the first condition on N
// that holds (the comparisons are strict).
struct CubeRow {
  // Weights of x, y and z for each texture axis and the offsets added after them: u is U dot q
  // plus uo, v is V dot q plus vo.
  float U[3], V[3], uo, vo;
};
constexpr float kSixth = 1.0f / 6.0f;
// The rows lay the six sides of a cube with corners at -1 and 1 out on a grid of 4 by 3 cells. For
// N.z < -t, x from -1 to 1 gives u from 0.25 to 0.5, and y gives v from 1/3 to 2/3. ProjectFace
// picks rows by number, so their order must match its chain of tests.
const CubeRow kCubeRows[6] = {
    {{0.125f, 0, 0}, {0, 0, -kSixth}, 0.375f, kSixth},         // N.y < -t
    {{0.125f, 0, 0}, {0, 0, -kSixth}, 0.375f, 5.0f / 6.0f},    // N.y > t
    {{0.125f, 0, 0}, {0, kSixth, 0}, 0.375f, 0.5f},            // N.z < -t
    {{-0.125f, 0, 0}, {0, kSixth, 0}, 0.875f, 0.5f},           // N.z > t
    {{0, 0, -0.125f}, {0, kSixth, 0}, 0.125f, 0.5f},           // N.x < -t
    {{0, 0, 0.125f}, {0, kSixth, 0}, 0.625f, 0.5f},            // otherwise
};

}  // namespace

// Valid only for the face last given to ProjectFace, whose matrix and offset it reads. It takes
// points before placement, so rotation, zoom and position do not shift the texture.
S2DFloatVector Polyhedron::TexCoord(const S3DFloatVector& q) const {
  const float (&m)[3][4] = m_uvMatrix;
  return S2DFloatVector{m[0][0] * q.x + m[0][1] * q.y + m[0][2] * q.z + m_uvOffset[0],
                        m[1][0] * q.x + m[1][1] * q.y + m[1][2] * q.z + m_uvOffset[1]};
}

// The offset is added here rather than held in m_transform, so PlaceNormal can share that matrix
// without moving a direction.
S4DFloatVector Polyhedron::PlacePoint(const S3DFloatVector& q) const {
  const S3DFloatVector p = m_transform * q;
  return S4DFloatVector{p.x + static_cast<float>(m_position.x), p.y + static_cast<float>(m_position.y),
                        p.z + static_cast<float>(m_position.z), 0.0f};
}

S4DFloatVector Polyhedron::PlaceNormal(const S3DFloatVector& v) const {
  const S3DFloatVector n = m_transform * v;
  return S4DFloatVector{n.x, n.y, n.z, 0.0f};
}

// Sets m_uvMatrix and m_uvOffset for one face and has to run before any TexCoord call for it. P is
// read only in the orthogonal case, to fit the face into the texture.
void Polyhedron::ProjectFace(const S3DFloatVector& N, const S3DFloatVector* P, uint32_t n) {
  float U[3] = {1, 0, 0}, V[3] = {0, 1, 0}, uo = 0, vo = 0;
  if (m_uvProjection == projectCube) {
    // About the cosine of 45 degrees, so with a unit normal a test holds only when N lies within
    // 45 degrees of that axis. A normal such as (0.577, 0.577, 0.577) passes none and takes row 5.
    const float t = 0.70710677f;
    const int row = N.y < -t ? 0 : N.y > t ? 1 : N.z < -t ? 2 : N.z > t ? 3 : N.x < -t ? 4 : 5;
    std::copy(kCubeRows[row].U, kCubeRows[row].U + 3, U);
    std::copy(kCubeRows[row].V, kCubeRows[row].V + 3, V);
    uo = kCubeRows[row].uo, vo = kCubeRows[row].vo;
  } else {
    // The rotation whose first two rows are U and V turns -N onto the
    // third axis.
    const float L = std::sqrt(N.x * N.x + N.y * N.y + N.z * N.z);
    // Length of N within the xz plane. It is near zero for a face looking straight up or down,
    // where the turn about the y axis is undefined.
    const float G = std::sqrt(N.x * N.x + N.z * N.z);
    float cp = 1.0f, sp = 0.0f;
    // For N = (0, -1, 0) this gives cp = 0 and sp = -1, so V becomes (0, 0, -1) while U stays (1,
    // 0, 0), and the block below is skipped. The threshold also avoids dividing by a zero length.
    if (L > 1e-10f) {
      cp = G / L, sp = N.y / L;
      V[0] = 0.0f, V[1] = cp, V[2] = sp;
    }
    if (G > 1e-10f) {
      const float cy = -N.z / G, sy = N.x / G;
      U[0] = cy, U[1] = 0.0f, U[2] = sy;
      V[0] = -sp * sy, V[1] = cp, V[2] = sp * cy;
    }
    // Starting at half a unit each way keeps both spans at 1 or more, so the division below is
    // never by zero and a small face is not enlarged to fill the texture.
    float minU = -0.5f, maxU = 0.5f, minV = -0.5f, maxV = 0.5f;
    for (uint32_t i = 0; i < n; ++i) {
      const float u = U[0] * P[i].x + U[1] * P[i].y + U[2] * P[i].z;
      const float v = V[0] * P[i].x + V[1] * P[i].y + V[2] * P[i].z;
      minU = std::min(minU, u), maxU = std::max(maxU, u);
      minV = std::min(minV, v), maxV = std::max(maxV, v);
    }
    // One factor for both axes keeps the face's proportions. A face spanning -1 to 1 in u and less
    // in v gets d = 0.5.
    const float d = 1.0f / std::max(maxU - minU, maxV - minV);
    for (int i = 0; i < 3; ++i) U[i] *= d, V[i] *= d;
    uo = 0.5f - (minU + maxU) * d;
    vo = 0.5f - (minV + maxV) * d;
  }
  // Into the atlas rectangle.
  const float x = static_cast<float>(m_atlasRect[0]), y = static_cast<float>(m_atlasRect[1]);
  const float w = static_cast<float>(m_atlasRect[2]), h = static_cast<float>(m_atlasRect[3]);
  const float su = static_cast<float>(m_uvScale[0]), sv = static_cast<float>(m_uvScale[1]);
  for (int i = 0; i < 3; ++i) {
    // Scale and rectangle size multiply the weights and the offset alike; only then is the
    // rectangle's origin added. At scale 1, a rectangle with x = 0.25 and w = 0.5 maps u from 0..1
    // to 0.25..0.75.
    m_uvMatrix[0][i] = U[i] * (w * su);
    m_uvMatrix[1][i] = V[i] * (h * sv);
  }
  m_uvOffset[0] = uo * su * w + x;
  m_uvOffset[1] = vo * sv * h + y;
}

// Joins an outer ring, sunk against the vertex normals, to an inner ring drawn towards the centre
// c. P is overwritten with the inner ring, so the face BuildFace makes next starts exactly where
// the band ends.
void Polyhedron::BuildBevel(S3DVertexBufferInterface* vb, uint32_t n, S3DFloatVector* P, const S3DFloatVector* Nv,
                            float k, const S3DFloatVector& c, const S3DFloatVector& N) {
  const float b = static_cast<float>(m_bevelSize);
  const float depthSize = m_bevelType == bevelCurved ? b * 0.66667f : b;
  // With size 0.3, depth 1 and k = 0.5 the outer ring sinks by 0.15 when flat and by about 0.1
  // when curved.
  const float D = depthSize * (static_cast<float>(m_bevelDepth) * k);
  S3DFloatVector O[kMaxFaceVertices], I[kMaxFaceVertices];
  for (uint32_t j = 0; j < n; ++j) {
    const S3DFloatVector dir = Unit(P[j] - c);
    O[j] = P[j] - Scaled(Nv[j], D);
    I[j] = P[j] - Scaled(dir, b);
    P[j] = I[j];
  }
  // Placed after the loop on purpose: a cut-off bevel still needs P moved inwards, it only leaves
  // the band open.
  if (m_bevelType == bevelCutOff) return;
  // One quad per edge, two triangles each: a triangular face takes 18 indices over 6 vertices.
  S3DPrimitiveBufferScope scope(vb, primitiveTriangle, 6 * n, 2 * n);
  if (scope.GetAllocateResult() != 0) return;
  S3DVertexBufferInterface::PrimitiveBuffer& pb = scope.Buffer();
  const float flip = m_backFace ? -1.0f : 1.0f;
  for (uint32_t j = 0; j < n; ++j) {
    pb.pvVertex[j] = PlacePoint(O[j]);
    pb.pvVertex[n + j] = PlacePoint(I[j]);
    pb.pvNormal[j] = PlaceNormal(Scaled(Nv[j], flip));
    // A curved bevel ends on the face normal, so shading blends from the corner normal into the
    // face; a flat one keeps the corner's normal across the band.
    pb.pvNormal[n + j] = PlaceNormal(Scaled(m_bevelType == bevelCurved ? N : Nv[j], flip));
    pb.pvUVMap[j] = TexCoord(O[j]);
    pb.pvUVMap[n + j] = TexCoord(I[j]);
    pb.pColor[j] = pb.pColor[n + j] = MeshGenerator::OpaqueWhite();
  }
  uint32_t* index = pb.pIndexedList;
  for (uint32_t j = 0; j < n; ++j) {
    // Wraps to close the ring: with 4 corners the last edge runs from 3 to 0.
    const uint32_t jn = (j + 1) % n;
    const uint32_t front[6] = {j, n + j, n + jn, j, n + jn, jn};
    // The same two triangles with their last two corners exchanged, which reverses the winding to
    // agree with the flipped normals.
    const uint32_t back[6] = {j, n + jn, n + j, j, jn, n + jn};
    index = std::copy(m_backFace ? back : front, (m_backFace ? back : front) + 6, index);
  }
  scope.Add(nullptr, 0);
}

// Expects corners and normals before placement, with N of unit length. P is working storage: a
// bevel moves its points, so the caller must not reuse it as the original outline. The corner
// limit protects the fixed arrays in BuildBevel.
void Polyhedron::BuildFace(S3DVertexBufferInterface* vb, uint32_t n, S3DFloatVector* P, const S3DFloatVector* Nv,
                           const S3DFloatVector& N, float k) {
  if (n < 3 || n > kMaxFaceVertices || !vb) return;
  S3DFloatVector c{0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < n; ++i) c += P[i];
  c = c / static_cast<double>(n);
  // Comes before the bevel because the band calls TexCoord too. Measuring the original outline
  // gives band and face one continuous mapping.
  ProjectFace(N, P, n);
  if (m_bevelType != bevelNo) BuildBevel(vb, n, P, Nv, k, c, N);
  // Rings from the rim inwards; the count comes from compositions.
  if (!SceneLimits::WithinCap(m_swellDiv, MeshLimits::kMaxSwellDivisions)) return;
  // At least one ring, so the divisions by m are defined and the last ring exists.
  const uint32_t m = static_cast<uint32_t>(std::max(m_swellDiv, 1));
  // There are m rings of n vertices and one centre; each gap between rings takes 2n triangles and
  // the inner fan n. For n = 4 and m = 3 that is 13 vertices and 60 indices.
  const uint32_t vertexCount = n * m + 1, indexCount = n * (6 * (m - 1) + 3);
  S3DPrimitiveBufferScope scope(vb, primitiveTriangle, indexCount, vertexCount);
  if (scope.GetAllocateResult() != 0) return;
  S3DVertexBufferInterface::PrimitiveBuffer& pb = scope.Buffer();
  const float flip = m_backFace ? -1.0f : 1.0f;
  const double s = m_swelling;
  for (uint32_t j = 0; j < n; ++j) {
    const S3DFloatVector dir = Unit(P[j] - c);
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t v = i * n + j;
      // Runs from 0 at the rim towards 1 at the centre, which the rings never reach. With m = 2
      // the second ring has t = 0.5, so both lift and tilt are half of s.
      const double t = static_cast<double>(i) / m;
      const double theta = t * kPi;
      const float lift = static_cast<float>((0.5 - 0.5 * std::cos(theta)) * s);
      const float tilt = static_cast<float>(0.5 * std::sin(theta) * s);
      // The point on the flat face. Texture coordinates are taken from it rather than from the
      // lifted point, so swelling does not slide the texture.
      const S3DFloatVector q = c + Scaled(P[j] - c, static_cast<float>(1.0 - t));
      pb.pvVertex[v] = PlacePoint(q + Scaled(N, lift));
      // The tilt leans the normal outwards along the slope of the swelling. It is zero at the rim,
      // where the normal is N itself.
      pb.pvNormal[v] = PlaceNormal(Scaled(Unit(N + Scaled(dir, tilt)), flip));
      pb.pvUVMap[v] = TexCoord(q);
      pb.pColor[v] = MeshGenerator::OpaqueWhite();
    }
  }
  const uint32_t centre = n * m;
  // The lift reaches its full value s here; a negative swelling presses the centre in.
  pb.pvVertex[centre] = PlacePoint(c + Scaled(N, static_cast<float>(s)));
  pb.pvNormal[centre] = PlaceNormal(Scaled(N, flip));
  pb.pvUVMap[centre] = TexCoord(c);
  pb.pColor[centre] = MeshGenerator::OpaqueWhite();
  uint32_t* index = pb.pIndexedList;
  auto put = [&index](uint32_t a, uint32_t b, uint32_t d) {
    index[0] = a, index[1] = b, index[2] = d;
    index += 3;
  };
  // Written as i + 1 < m so that a single ring makes no band at all.
  for (uint32_t i = 0; i + 1 < m; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t jn = (j + 1) % n;
      const uint32_t a = i * n, b = (i + 1) * n;
      if (m_backFace) {
        put(a + j, b + jn, b + j);
        put(a + j, a + jn, b + jn);
      } else {
        put(a + j, b + j, b + jn);
        put(a + j, b + jn, a + jn);
      }
    }
  // The innermost ring closes in a fan around the centre vertex. With m = 1 it is the rim itself,
  // and the whole face is n triangles.
  const uint32_t last = (m - 1) * n;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t jn = (j + 1) % n;
    if (m_backFace)
      put(last + j, last + jn, centre);
    else
      put(last + j, centre, last + jn);
  }
  scope.Add(nullptr, 0);
}

}  // namespace MirelGL
