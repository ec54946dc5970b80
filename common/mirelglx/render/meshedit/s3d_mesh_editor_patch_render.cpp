// The patch's render-buffer builders: shared vertices (all_smooth), four
// vertices per face (all_div_points, all_flat), shared vertices split along
// sharp edges (partial_edge), and plain triangles. The layout rules are in
// s3d_mesh_editor_render_buffer.h.
//
// Partial edges: the four sides of a face are e0 = C0-C1 (neighbour on the
// previous face line), e1 = C1-C3 (next face column), e2 = C0-C2 (previous
// face column), e3 = C2-C3 (next face line), the neighbours wrapping over
// the face counts whether or not the patch wraps. A side is connected when
// its corners lie within 0.00001 (summed) of the neighbour's matching side;
// collapsed neighbours (zero width across the walk) are stepped over. A
// connected side is sharp by the angle (bit 2) or by the sharp-edge set;
// each corner on a sharp side gets a vertex of its own in this face.
#include <cmath>
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;
using RenderBuffer = S3DMeshEditorTypes::PatchRenderBuffer;
using BuildOptions = S3DMeshEditor::BuildOptions;

// --- the buffer

void RenderBuffer::Reset() {
  m_nVertexCount = m_nIndexCount = 0;
  m_arrayPosition.Clear();
  m_arrayNormal.Clear();
  m_arrayUV.Clear();
  m_arrayColor.Clear();
  m_arrayWeight.Clear();
  m_arraySource.Clear();
  m_arrayIndex.Clear();
}

void RenderBuffer::SetVertexCount(uint32_t n) {
  m_nVertexCount = n;
  m_arrayPosition.SetLength(n);
  m_arrayNormal.SetLength(n);
  m_arrayUV.SetLength(n);
  m_arrayColor.SetLength(n);
  m_arraySource.SetLength(n);
  m_arrayWeight.SetLength(static_cast<uint32_t>(uint64_t{n} * m_nWeightsPerVertex));
}

bool RenderBuffer::GetBounds(S3DFloatVector& min, S3DFloatVector& max) const {
  min = max = S3DFloatVector{};
  if (!m_nVertexCount) return false;
  const S4DFloatVector& first = m_arrayPosition[0];
  min = max = S3DFloatVector{first.x, first.y, first.z};
  for (uint32_t v = 1; v < m_nVertexCount; ++v) {
    const S4DFloatVector& p = m_arrayPosition[v];
    min.x = p.x < min.x ? p.x : min.x, min.y = p.y < min.y ? p.y : min.y, min.z = p.z < min.z ? p.z : min.z;
    max.x = p.x > max.x ? p.x : max.x, max.y = p.y > max.y ? p.y : max.y, max.z = p.z > max.z ? p.z : max.z;
  }
  return true;
}

namespace {

// The quad of corner vertices X[0..3] (C0..C3) in the layout of the face.
void AppendQuad(RenderBuffer& buffer, const uint32_t X[4], uint8_t faceMap, uint8_t shifter) {
  uint32_t q[4];
  if (faceMap == 1) {
    q[0] = X[0], q[1] = X[1], q[2] = X[2], q[3] = X[3];
  } else {
    q[0] = X[1], q[1] = X[0], q[2] = X[3], q[3] = X[2];
  }
  const uint32_t s = shifter & 3;
  if (s) {
    const uint32_t v[4] = {q[0], q[1], q[3], q[2]};
    q[0] = v[s], q[1] = v[(s + 1) & 3], q[2] = v[(s - 1) & 3], q[3] = v[(s - 2) & 3];
  }
  for (uint32_t k : q) buffer.m_arrayIndex.Add(k);
}

}  // namespace

// --- vertices

void Patch::WriteBufferVertex(RenderBuffer& buffer, uint32_t v, uint32_t p, const float normal[3]) const {
  const Vector3& pos = m_arrayPosition[p];
  buffer.m_arrayPosition[v] = S4DFloatVector{pos.x, pos.y, pos.z, 0.0f};
  buffer.m_arrayNormal[v] = S4DFloatVector{normal[0], normal[1], normal[2], 0.0f};
  const TexCoord uv = m_arrayUV.GetAt(p);
  buffer.m_arrayUV[v] = S2DFloatVector(uv.u, uv.v);
  buffer.m_arrayColor[v] = m_arrayColor.GetAt(p);
  buffer.m_arraySource[v] = p;
  const uint32_t per = buffer.m_nWeightsPerVertex;
  for (uint32_t j = 0; j < per; ++j)
    buffer.m_arrayWeight[v * per + j] = GetWeight(p, buffer.m_arraySelectedLayers[j]);
}

void Patch::FillSharedVertices(RenderBuffer& buffer) const {
  const uint32_t n = m_arrayBorderPoint.GetLength();
  buffer.m_nWeightsPerVertex = buffer.m_arraySelectedLayers.GetLength();
  buffer.SetVertexCount(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = static_cast<uint32_t>(m_arrayBorderPoint[i]);
    const Vector3 nv = m_arrayNormal.GetAt(p);
    float normal[3] = {nv.x, nv.y, nv.z};
    if (m_arrayBorderSum.GetAt(i) & 0x80)
      for (float& c : normal) c = -c;
    WriteBufferVertex(buffer, i, p, normal);
  }
}

void Patch::BuildRenderBuffer(RenderBuffer& buffer, const BuildOptions& options) const {
  buffer.m_setEdgePairs.Clear();
  switch (options.m_flags & BuildOptions::BUILD_EDGE_METHOD_MASK) {
    case 0:
      BuildPartialEdgeBuffer(buffer, options);
      break;
    case 1:
      BuildSmoothBuffer(buffer);
      break;
    default:
      BuildSplitBuffer(buffer, options);
      break;
  }
}

void Patch::BuildSmoothBuffer(RenderBuffer& buffer) const {
  buffer.Reset();
  if (!GetGridPointCount()) return;
  FillSharedVertices(buffer);
  const uint32_t C = m_nColumns, L = m_nLines, fc = GetFaceColumnCount(), fl = GetFaceLineCount();
  for (uint32_t l = 0; l < fl; ++l)
    for (uint32_t c = 0; c < fc; ++c) {
      const uint32_t f = c + l * C;
      const uint8_t map = m_arrayFaceMap.GetAt(f);
      if (!map) continue;
      const uint32_t c1 = (c + 1) % C, l1 = (l + 1) % L;
      const uint32_t X[4] = {m_arrayBorderIndex.GetAt(f), m_arrayBorderIndex.GetAt(c1 + l * C),
                             m_arrayBorderIndex.GetAt(c + l1 * C), m_arrayBorderIndex.GetAt(c1 + l1 * C)};
      AppendQuad(buffer, X, map, m_arrayFaceShifter.GetAt(f));
    }
  buffer.m_nIndexCount = buffer.m_arrayIndex.GetLength();
}

void Patch::BuildSplitBuffer(RenderBuffer& buffer, const BuildOptions& options) const {
  buffer.Reset();
  if (!GetGridPointCount()) return;
  buffer.m_nWeightsPerVertex = buffer.m_arraySelectedLayers.GetLength();
  const bool flat = (options.m_flags & BuildOptions::BUILD_EDGE_METHOD_MASK) == 3;
  const uint32_t C = m_nColumns, L = m_nLines, fc = GetFaceColumnCount(), fl = GetFaceLineCount();
  for (uint32_t l = 0; l < fl; ++l)
    for (uint32_t c = 0; c < fc; ++c) {
      const uint32_t f = c + l * C;
      const uint8_t map = m_arrayFaceMap.GetAt(f);
      if (!map) continue;
      const uint32_t c1 = (c + 1) % C, l1 = (l + 1) % L;
      const uint32_t corners[4] = {f, c1 + l * C, c + l1 * C, c1 + l1 * C};
      const uint32_t v = buffer.m_nVertexCount;
      buffer.SetVertexCount(v + 4);
      const bool reversed = map != 1;
      for (uint32_t k = 0; k < 4; ++k) {
        const Vector3 n = flat ? m_arrayFaceNormal.GetAt(f) : m_arrayNormal.GetAt(corners[k]);
        float normal[3] = {n.x, n.y, n.z};
        if (reversed)
          for (float& x : normal) x = -x;
        WriteBufferVertex(buffer, v + k, corners[k], normal);
      }
      const uint32_t X[4] = {v, v + 1, v + 2, v + 3};
      AppendQuad(buffer, X, map, m_arrayFaceShifter.GetAt(f));
    }
  buffer.m_nIndexCount = buffer.m_arrayIndex.GetLength();
}

namespace {

double Distance(const float* a, const float* b) {
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool Same(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Corners of each side (as C indices) and, for the neighbour across it,
// the matching side's corners.
constexpr uint32_t kSide[4][2] = {{0, 1}, {1, 3}, {0, 2}, {2, 3}};
constexpr uint32_t kMatch[4][2] = {{2, 3}, {0, 2}, {1, 3}, {0, 1}};
// The two sides meeting at each corner.
constexpr uint32_t kCornerSides[4][2] = {{0, 2}, {0, 1}, {2, 3}, {1, 3}};

}  // namespace

void Patch::FaceCornerPoints(uint32_t c, uint32_t l, uint32_t out[4]) const {
  const uint32_t C = m_nColumns, L = m_nLines;
  const uint32_t c1 = (c + 1) % C, l1 = (l + 1) % L;
  out[0] = c + l * C, out[1] = c1 + l * C, out[2] = c + l1 * C, out[3] = c1 + l1 * C;
}

namespace {

// How many collapsed faces lie in a row from each face on, in each of the
// four walking directions (0 back along the lines, 1 forward along the
// columns, 2 back along the columns, 3 forward along the lines), the rows
// wrapping; 0xFFFFFFFF where the whole row is collapsed. Taken once per
// build, so that stepping over collapsed neighbours costs one look-up per
// side instead of a walk along the row.
class CollapsedSkip {
 public:
  CollapsedSkip(const S3DMeshEditorTypes::Patch& patch, uint32_t fc, uint32_t fl) : m_fc(fc) {
    const uint64_t faces = uint64_t{fc} * fl;
    if (!faces || faces > 0xFFFFFFFFu) return;
    MSystem::SArray<uint8_t> along, across;
    along.SetLength(static_cast<uint32_t>(faces));
    across.SetLength(static_cast<uint32_t>(faces));
    const uint32_t C = patch.GetColumns(), L = patch.GetLines();
    for (uint32_t l = 0; l < fl; ++l)
      for (uint32_t c = 0; c < fc; ++c) {
        const uint32_t c1 = (c + 1) % C, l1 = (l + 1) % L;
        const float* p0 = patch.GetPosition(c + l * C);
        const float* p1 = patch.GetPosition(c1 + l * C);
        const float* p2 = patch.GetPosition(c + l1 * C);
        const float* p3 = patch.GetPosition(c1 + l1 * C);
        across[c + l * fc] = Same(p0, p1) && Same(p2, p3);
        along[c + l * fc] = Same(p0, p2) && Same(p1, p3);
      }
    for (auto& steps : m_steps) steps.SetLength(static_cast<uint32_t>(faces));
    for (uint32_t c = 0; c < fc; ++c) {
      Row(m_steps[0], along, fl, c, fc, false);
      Row(m_steps[3], along, fl, c, fc, true);
    }
    for (uint32_t l = 0; l < fl; ++l) {
      Row(m_steps[1], across, fc, l * fc, 1, true);
      Row(m_steps[2], across, fc, l * fc, 1, false);
    }
  }
  uint32_t Steps(int e, uint32_t c, uint32_t l) const {
    const uint32_t f = c + l * m_fc;
    return f < m_steps[e].GetLength() ? m_steps[e][f] : 0;
  }

 private:
  // One row of n faces first, first + stride, ...: from each, the collapsed
  // faces met before a face that is not, walking forward or back.
  static void Row(MSystem::SArray<uint32_t>& steps, const MSystem::SArray<uint8_t>& collapsed, uint32_t n,
                  uint32_t first, uint32_t stride, bool forward) {
    auto at = [first, stride](uint32_t k) { return first + k * stride; };
    uint32_t open = n;
    for (uint32_t k = 0; k < n && open == n; ++k)
      if (!collapsed[at(k)]) open = k;
    if (open == n) {
      for (uint32_t k = 0; k < n; ++k) steps[at(k)] = 0xFFFFFFFFu;
      return;
    }
    steps[at(open)] = 0;
    // Against the walk from the open face, each face one more than the
    // face after it in the walk.
    for (uint32_t i = 1, next = open; i < n; ++i) {
      const uint32_t k = forward ? (open + n - i) % n : (open + i) % n;
      steps[at(k)] = collapsed[at(k)] ? steps[at(next)] + 1 : 0;
      next = k;
    }
  }

  uint32_t m_fc;
  MSystem::SArray<uint32_t> m_steps[4];
};

}  // namespace

void Patch::BuildPartialEdgeBuffer(RenderBuffer& buffer, const BuildOptions& options) const {
  buffer.Reset();
  if (!GetGridPointCount()) return;
  FillSharedVertices(buffer);
  const float cosA = static_cast<float>(std::cos(double(options.m_edgeAngle) * M_PI / 180.0));
  const bool byAngle = (options.m_flags & BuildOptions::BUILD_EDGE_BY_ANGLE) != 0;
  const uint32_t C = m_nColumns, fc = GetFaceColumnCount(), fl = GetFaceLineCount();
  const CollapsedSkip skip(*this, fc, fl);
  for (uint32_t l = 0; l < fl; ++l)
    for (uint32_t c = 0; c < fc; ++c) {
      const uint32_t f = c + l * C;
      const uint8_t map = m_arrayFaceMap.GetAt(f);
      if (!map) continue;
      uint32_t P[4];
      FaceCornerPoints(c, l, P);
      uint32_t X[4];
      for (int k = 0; k < 4; ++k) X[k] = m_arrayBorderIndex.GetAt(P[k]);
      // The neighbour face (column, line) across each side.
      uint32_t nc[4] = {c, (c + 1) % fc, (c + fc - 1) % fc, c};
      uint32_t nl[4] = {(l + fl - 1) % fl, l, l, (l + 1) % fl};
      bool connected[4], sharp[4] = {false, false, false, false};
      for (int e = 0; e < 4; ++e) {
        uint32_t N[4];
        FaceCornerPoints(nc[e], nl[e], N);
        const double d = Distance(GetPosition(P[kSide[e][0]]), GetPosition(N[kMatch[e][0]])) +
                         Distance(GetPosition(P[kSide[e][1]]), GetPosition(N[kMatch[e][1]]));
        connected[e] = d <= 0.00001;
        if (!connected[e] || (nc[e] == c && nl[e] == l)) continue;
        // Collapsed neighbours have no width across the walk: stepped over
        // to the first face that has, or back to this face.
        const uint32_t j = skip.Steps(e, nc[e], nl[e]);
        if (e == 0) nl[e] = j < fl - 1 ? (nl[e] + fl - j % fl) % fl : l;
        else if (e == 1) nc[e] = j < fc - 1 ? (nc[e] + j) % fc : c;
        else if (e == 2) nc[e] = j < fc - 1 ? (nc[e] + fc - j % fc) % fc : c;
        else nl[e] = j < fl - 1 ? (nl[e] + j) % fl : l;
      }
      const Vector3 own = m_arrayFaceNormal.GetAt(f);
      uint32_t nf[4];
      for (int e = 0; e < 4; ++e) nf[e] = nc[e] + nl[e] * C;
      if (byAngle)
        for (int e = 0; e < 4; ++e) {
          if (!connected[e]) continue;
          const Vector3 other = m_arrayFaceNormal.GetAt(nf[e]);
          if (own.x * other.x + own.y * other.y + own.z * other.z < cosA) sharp[e] = true;
        }
      for (int e = 0; e < 4; ++e)
        if (connected[e] && !sharp[e] && m_setEdge.Find(PointPair(P[kSide[e][0]], P[kSide[e][1]])) >= 0)
          sharp[e] = true;
      const double g = (map & 0x80) ? -1.0 : 1.0;
      bool split[4] = {false, false, false, false};
      for (int e = 0; e < 4; ++e) {
        if (!sharp[e]) continue;
        for (uint32_t k : kSide[e]) {
          if (split[k]) continue;
          split[k] = true;
          float n[3] = {static_cast<float>(g * own.x), static_cast<float>(g * own.y), static_cast<float>(g * own.z)};
          for (uint32_t side : kCornerSides[k]) {
            if (!connected[side] || sharp[side] || !m_arrayFaceMap.GetAt(nf[side])) continue;
            const Vector3 o = m_arrayFaceNormal.GetAt(nf[side]);
            n[0] += static_cast<float>(g * o.x), n[1] += static_cast<float>(g * o.y),
                n[2] += static_cast<float>(g * o.z);
          }
          const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (length > 0)
            for (float& x : n) x /= length;
          const uint32_t v = buffer.m_nVertexCount;
          buffer.SetVertexCount(v + 1);
          WriteBufferVertex(buffer, v, P[k], n);
          X[k] = v;
        }
      }
      AppendQuad(buffer, X, map, m_arrayFaceShifter.GetAt(f));
    }
  buffer.m_nIndexCount = buffer.m_arrayIndex.GetLength();
}

void Patch::BuildTriangleBuffer(RenderBuffer& buffer) const {
  buffer.Reset();
  buffer.m_nWeightsPerVertex = 0;
  const uint32_t n = GetPointCount();
  buffer.SetVertexCount(n);
  for (uint32_t p = 0; p < n; ++p) {
    const Vector3 nv = m_arrayNormal.GetAt(p);
    const float normal[3] = {nv.x, nv.y, nv.z};
    WriteBufferVertex(buffer, p, p, normal);
  }
  const uint32_t fc = GetFaceColumnCount(), fl = GetFaceLineCount();
  for (uint32_t l = 0; l < fl; ++l)
    for (uint32_t c = 0; c < fc; ++c) {
      uint32_t P[4];
      FaceCornerPoints(c, l, P);
      const uint32_t six[6] = {P[0], P[3], P[1], P[0], P[2], P[3]};
      for (uint32_t k : six) buffer.m_arrayIndex.Add(k);
    }
  for (uint32_t i = 0; i < m_arrayTriangle.GetLength(); ++i) buffer.m_arrayIndex.Add(m_arrayTriangle[i]);
  buffer.m_nIndexCount = buffer.m_arrayIndex.GetLength();
}

}  // namespace MirelGL
