// The cascade plane: properties and generation (s3d_cascade_plane_mesh.h).
#include "common/mirelglx/render/mesh/s3d_cascade_plane_mesh.h"

#include <algorithm>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using Cascade = S3DCascadePlaneMeshController;

S3D_IMPLEMENT_MESH_CONTROLLER(S3DCascadePlaneMeshController, "MirelGL::S3DCascadePlaneMeshController",
                              []() -> ZSLObject* {
                                // The cast goes through the Controller base, so the ZSLObject
                                // pointer handed out is the root that lies under Controller.
                                return static_cast<S3DSceneComposer::Controller*>(new S3DCascadePlaneMeshController);
                              })

const PROPERTY_DESCRIPTOR Cascade::kProperties[kPropertyCount] = {
    {u"position", typePosition, 1, u"中心座標", nullptr, 0.0, 1.0},
    {u"unit_scale", typeScalar, 1, u"単位スケール", nullptr, 0.0, 1.0},
    {u"division", typeInteger, 1, u"分割数", nullptr, 0.0, 1.0},
    {u"cascade", typeInteger, 1, u"拡張反復数", nullptr, 0.0, 1.0},
};

namespace {

// Corner and walking direction of each side of a ring (x, z).
struct RingSide {
  double cx, cz, dx, dz;
};
// Each side ends at the corner where the next one begins: side 0 runs from (-1, +1) in +x to (+1,
// +1), where side 1 starts towards -z. innerAt lists the grid's boundary in the same order, and
// the stitching needs the two to agree.
constexpr RingSide kSides[4] = {{-1, +1, +1, 0}, {+1, +1, 0, -1}, {+1, -1, -1, 0}, {-1, -1, 0, +1}};

}  // namespace

Cascade::S3DCascadePlaneMeshController() : S3DMeshController(u"cascade_plane_mesh") {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Cascade::~S3DCascadePlaneMeshController() = default;

S3DVector& Cascade::GetVector(S3DVector& out, uint32_t index) {
  // Index 0 is the one vector property; any other index yields the zero vector and is no error.
  out = index == 0 ? m_position : S3DVector{0.0, 0.0, 0.0};
  return out;
}
double Cascade::GetScalar(uint32_t index) { return index == 1 ? m_unitScale : 0.0; }
int32_t Cascade::GetInteger(uint32_t index) { return index == 2 ? m_division : index == 3 ? m_cascade : 0; }
void Cascade::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 0) m_position = value;
}
void Cascade::SetScalar(uint32_t index, double value) {
  if (index == 1) m_unitScale = value;
}
void Cascade::SetInteger(uint32_t index, int32_t value) {
  if (index == 2) m_division = value;
  if (index == 3) m_cascade = value;
}

// With the defaults n = 4 and c = 4 this gives 25 + 64 = 89 vertices and 32 + 32 + 96 = 160
// triangles, so 480 indices. GenerateMesh allocates exactly these counts, so a change to its loops
// has to be matched here.
bool Cascade::GetCounts(uint64_t& vertices, uint64_t& indices) const {
  if (m_division <= 0) return false;
  // A division above the cap is lowered to it, while a ring count above its cap is refused below;
  // a negative ring count means no rings. GenerateMesh repeats the same clamping.
  const uint64_t n = static_cast<uint64_t>(std::min(m_division, MeshLimits::kMaxCascadeDivisions));
  const uint64_t c = m_cascade < 0 ? 0 : static_cast<uint64_t>(m_cascade);
  if (!SceneLimits::WithinCap(c, MeshLimits::kMaxCascade)) return false;
  vertices = (n + 1) * (n + 1) + 16 * c;
  // A side of the first ring joins n inner edges to 4 outer ones, one triangle per edge, hence 4
  // (n + 4). Later rings have 4 inner edges per side, hence 4 * 8 = 32.
  const uint64_t triangles = 2 * n * n + (c == 0 ? 0 : 4 * n + 16 + 32 * (c - 1));
  indices = 3 * triangles;
  return MeshGenerator::FitsPrimitive(indices, vertices);
}

// The mesh depends on the properties alone, so an update pass leaves what GenerateMesh wrote.
void Cascade::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

void Cascade::GenerateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  if (count == 0 || !buffers || !buffers[0]) return;
  uint64_t vertexCount = 0, indexCount = 0;
  if (!GetCounts(vertexCount, indexCount)) return;
  const uint32_t n = static_cast<uint32_t>(std::min(m_division, MeshLimits::kMaxCascadeDivisions));
  const uint32_t rings = m_cascade < 0 ? 0u : static_cast<uint32_t>(m_cascade);
  const double s = m_unitScale;
  S3DPrimitiveBufferScope scope(buffers[0], primitiveTriangle, static_cast<uint32_t>(indexCount),
                                static_cast<uint32_t>(vertexCount));
  // A non-zero result means the arrays may not be touched, so nothing is written.
  if (scope.GetAllocateResult() != 0) return;
  S3DVertexBufferInterface::PrimitiveBuffer& pb = scope.Buffer();
  S4DFloatVector* pos = pb.pvVertex;
  uint32_t* index = pb.pIndexedList;
  const uint32_t row = n + 1;
  const double step = 2.0 * s / n;
  // Row 0 lies at z = +s and row n at z = -s, with x rising along a row; innerAt relies on this
  // layout.
  for (uint32_t h = 0; h <= n; ++h)
    for (uint32_t i = 0; i <= n; ++i)
      pos[h * row + i] = S4DFloatVector{static_cast<float>(i * step - s), 0.0f, static_cast<float>(s - h * step), 0.0f};
  for (uint32_t h = 0; h < n; ++h)
    for (uint32_t i = 0; i < n; ++i) {
      // For n = 4 the first quad has corners 0, 1, 5, 6 and gives triangles 0 5 6 and 0 6 1.
      const uint32_t q00 = h * row + i, q01 = q00 + 1, q10 = q00 + row, q11 = q10 + 1;
      const uint32_t tri[6] = {q00, q10, q11, q00, q11, q01};
      index = std::copy(tri, tri + 6, index);
    }
  // The inner boundary, one list per side from corner to corner: the
  // grid's sides (n + 1 long, worked out from the grid), then the previous
  // ring's lists (5 long).
  uint32_t previous[4][5] = {};
  uint32_t length = row;
  // previous is filled at the end of a ring, so it is read from k = 1 on. For n = 4, side 1 and m
  // = 2 the grid gives 2 * 5 + 4 = 14.
  auto innerAt = [&](uint32_t c, uint32_t m, uint32_t k) -> uint32_t {
    if (k > 0) return previous[c][m];
    switch (c) {
      case 0: return m;                   // row 0, columns 0..n
      case 1: return m * row + n;         // column n, rows 0..n
      case 2: return n * row + (n - m);   // row n, columns n..0
      default: return (n - m) * row;      // column 0, rows n..0
    }
  };
  for (uint32_t k = 0; k < rings; ++k) {
    // Half size of ring k: with s = 1 the grid reaches 1, ring 0 reaches 2 and ring 1 reaches 4.
    const double u = 2.0 * s * static_cast<double>(uint64_t{1} << k);
    const uint32_t base = row * row + 16 * k;
    for (uint32_t c = 0; c < 4; ++c) {
      float x = static_cast<float>(kSides[c].cx * u), z = static_cast<float>(kSides[c].cz * u);
      // Four vertices per side, half a half-size apart; the fifth point is the next side's corner
      // and is not stored twice.
      for (uint32_t m = 0; m < 4; ++m) {
        if (m > 0) {
          x = static_cast<float>(x + kSides[c].dx * (u / 2.0));
          z = static_cast<float>(z + kSides[c].dz * (u / 2.0));
        }
        pos[base + 4 * c + m] = S4DFloatVector{x, 0.0f, z, 0.0f};
      }
    }
    uint32_t outer[4][5];
    for (uint32_t c = 0; c < 4; ++c) {
      for (uint32_t m = 0; m < 4; ++m) outer[c][m] = base + 4 * c + m;
      // The modulo closes the ring: side 3 ends at (12 + 4) % 16 = 0, the first vertex of side 0.
      outer[c][4] = base + (4 * c + 4) % 16;
    }
    for (uint32_t c = 0; c < 4; ++c) {
      auto in = [&](uint32_t m) { return innerAt(c, m, k); };
      const uint32_t* r = outer[c];
      auto put = [&index](uint32_t a, uint32_t b, uint32_t d) {
        index[0] = a, index[1] = b, index[2] = d;
        index += 3;
      };
      put(r[0], in(0), r[1]);
      // g and f are the current and next outer vertex, j and i the current and next inner one.
      uint32_t g = 1, f = 2, j = 0, i = 1;
      double threshold = -0.5;
      while (i < length) {
        // t runs from -1 to 1 along the inner side. In that measure outer vertex g sits at g - 2,
        // because the ring is twice as large, so the threshold g - 1.5 is the middle of the outer
        // edge from g to f.
        const double t = 2.0 * i / (length - 1) - 1.0;
        // For a side of 5 the t values are -0.5, 0, 0.5, 1: the outer walk advances at 0 and at 1,
        // the inner one four times. The last t is 1, so g reaches 3 for any length, and the
        // threshold of 1.5 then stops it.
        if (t > threshold) {
          put(r[g], in(j), r[f]);
          g = f, ++f;
          threshold = g - 1.5;
        } else {
          put(r[g], in(j), in(i));
          j = i, ++i;
        }
      }
      // Closes the side with the last outer edge, from r[3] to the corner r[4].
      put(r[g], in(j), r[f]);
    }
    for (uint32_t c = 0; c < 4; ++c) std::copy(outer[c], outer[c] + 5, previous[c]);
    length = 5;
  }
  // Full width of the outermost square: s = 1 with 4 rings gives 32, so x = -16 maps to 0 and x =
  // +16 to 1.
  const float span = static_cast<float>(2.0 * s * static_cast<double>(uint64_t{1} << rings));
  const float reciprocal = 1.0f / span;
  for (uint32_t v = 0; v < vertexCount; ++v) {
    pb.pvNormal[v] = S4DFloatVector{0.0f, -1.0f, 0.0f, 0.0f};
    pb.pColor[v] = MeshGenerator::OpaqueWhite();
    pb.pvUVMap[v] = S2DFloatVector{pos[v].x * reciprocal + 0.5f, pos[v].z * reciprocal + 0.5f};
  }
  scope.Add(nullptr, 0);
}

}  // namespace MirelGL
