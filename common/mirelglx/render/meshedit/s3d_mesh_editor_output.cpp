// The editor's update (normals, border lists, seam welding) and its output
// into the four vertex buffers of the output slots.
//
// Welding: a seam group with flag bit 0 clear moves every point (and the
// members of its degenerate group) to the group's mean position and, where
// the point's oriented normal (negated for a reversed point) lies within
// the threshold of the group's mean oriented normal, writes that mean
// (negated again for reversed points). Threshold: -1, or with
// BUILD_EDGE_BY_ANGLE cos(edge angle x pi / 360).
//
// Output: quads are drawn as triangles (a, c, d), (a, d, b), lines a-b,
// b-d, d-c, c-a, points a, b, c, d; with BUILD_UNIQUE_EDGES each side is
// written once per patch (the render buffer's sorted edge pairs; the
// triangles compare their sides with the grid's as the points the grid's
// vertices came from). A patch's
// extra triangles are written with every point of the patch as vertices,
// so the stored corners (whole-patch indices) index them directly.
#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;
using RenderBuffer = S3DMeshEditorTypes::PatchRenderBuffer;

namespace {

bool IsReversedPoint(const Patch& patch, uint32_t p) {
  if (p >= patch.GetGridPointCount()) return false;
  uint32_t c, l;
  patch.ColumnLineOf(p, &c, &l);
  return patch.IsBorderReversed(c, l);
}

void Normalize(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0)
    for (int k = 0; k < 3; ++k) v[k] /= length;
}

int32_t PrimitiveKind(const S3DMeshEditor::BuildOptions& options) {
  if (!(options.m_flags & S3DMeshEditor::BuildOptions::BUILD_PRIMITIVE_SET)) return primitiveTriangle;
  if (options.m_primitive == 0) return primitivePoint;
  if (options.m_primitive == 2) return primitiveLine;
  return primitiveTriangle;
}

// Appends the side (a, b) unless the buffer's edge pairs hold it already.
void AddSide(MSystem::SArray<uint32_t>& indices, RenderBuffer& render, uint32_t a, uint32_t b) {
  const S3DMeshEditorTypes::PointPair side(a, b);
  if (render.m_setEdgePairs.Find(side) >= 0) return;
  render.m_setEdgePairs.InsertSorted(side);
  indices.Add(side.iSmaller);
  indices.Add(side.iLarger);
}

void CopyVertex(S3DVertexBufferInterface::PrimitiveBuffer& out, uint32_t v, const S4DFloatVector& position,
                const S4DFloatVector& normal, const S2DFloatVector& uv, const S3DColor& color) {
  // The transformation of the output is the identity: positions as they are.
  out.pvVertex[v] = S4DFloatVector{position.x, position.y, position.z, 0.0f};
  out.pvNormal[v] = S4DFloatVector{normal.x, normal.y, normal.z, 0.0f};
  out.pvUVMap[v] = uv;
  out.pColor[v] = color;
}

}  // namespace

void S3DMeshEditor::Update(const BuildOptions& options) {
  if (!m_bModified) return;
  for (uint32_t i = 0; i < GetPatchCount(); ++i)
    if (Patch* patch = GetPatchAt(i)) {
      patch->UpdateVertexNormals();
      patch->UpdateBorderPoints();
    }
  WeldSeams(options);
  m_bModified = 0;
}

void S3DMeshEditor::WeldSeams(const BuildOptions& options) {
  const float c = (options.m_flags & BuildOptions::BUILD_EDGE_BY_ANGLE)
                      ? static_cast<float>(std::cos(double(options.m_edgeAngle) * M_PI / 360.0))
                      : -1.0f;
  for (uint32_t s = 0; s < m_seams.GetLength(); ++s) {
    const Seam* seam = m_seams.GetAt(s);
    if (!seam || (seam->GetFlags() & 1) || !seam->GetCount()) continue;
    const uint32_t k = seam->GetCount();
    auto valid = [](const PatchPoint& p) { return p.pPatch && p.iPoint < p.pPatch->GetPointCount(); };
    float sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0};
    for (uint32_t i = 0; i < k; ++i) {
      const PatchPoint& p = seam->Entries()[i];
      if (!valid(p)) continue;
      const float* v = p.pPatch->GetPosition(p.iPoint);
      const float* n = p.pPatch->GetNormal(p.iPoint);
      const float g = IsReversedPoint(*p.pPatch, p.iPoint) ? -1.0f : 1.0f;
      for (int a = 0; a < 3; ++a) sp[a] += v[a], sn[a] += g * n[a];
    }
    const float f = static_cast<float>(1.0 / k);
    const float m[3] = {sp[0] * f, sp[1] * f, sp[2] * f};
    Normalize(sn);
    for (uint32_t i = 0; i < k; ++i) {
      const PatchPoint p = seam->Entries()[i];
      if (!valid(p)) continue;
      Patch& patch = *p.pPatch;
      const bool reversed = IsReversedPoint(patch, p.iPoint);
      float n[3];
      std::memcpy(n, patch.GetNormal(p.iPoint), sizeof n);
      if (reversed)
        for (float& x : n) x = -x;
      Normalize(n);
      Patch::Group group;
      const uint32_t* members = patch.GetDegenerateGroup(&group, p.iPoint);
      const uint32_t count = members ? group.count : 1;
      // Copied: writing positions never moves the members, but keep the
      // list apart from the arrays written below.
      MSystem::SArray<uint32_t> list;
      for (uint32_t q = 0; q < count; ++q) list.Add(members ? members[q] : p.iPoint);
      for (uint32_t q = 0; q < count; ++q)
        if (list[q] < patch.GetPointCount()) patch.SetPosition(list[q], m);
      if (n[0] * sn[0] + n[1] * sn[1] + n[2] * sn[2] >= c) {
        for (uint32_t q = 0; q < count; ++q) {
          if (list[q] >= patch.GetPointCount()) continue;
          const float g = IsReversedPoint(patch, list[q]) ? -1.0f : 1.0f;
          const float shared[3] = {g * sn[0], g * sn[1], g * sn[2]};
          patch.SetNormal(list[q], shared);
        }
      }
    }
  }
}

void S3DMeshEditor::BuildMeshBuffers(S3DVertexBufferInterface* const buffers[4], S3DMaterial* const materials[4],
                                     uint32_t counts[4], void* /*reserved*/, const BuildOptions& options,
                                     uint32_t mode) {
  Update(options);
  for (int s = 0; s < 4; ++s) counts[s] = 0;
  RenderBuffer render;
  MSystem::SArray<int32_t> attributes;
  GetAttributeLayers(attributes);
  for (uint32_t i = 0; i < attributes.GetLength(); ++i)
    render.m_arraySelectedLayers.Add(static_cast<uint32_t>(attributes[i]));
  for (uint32_t i = 0; i < GetPatchCount(); ++i) {
    const Patch* patch = GetPatchAt(i);
    if (!patch) continue;
    const uint32_t flags = patch->GetFlags();
    if (!(mode & 1)) {
      if ((mode & 2) ? !(flags & Patch::PATCH_COLLIDER) : (flags & Patch::PATCH_HIDDEN) != 0) continue;
      if ((mode & 4) && (flags & Patch::PATCH_NO_COLLIDER)) continue;
    }
    patch->BuildRenderBuffer(render, options);
    const int32_t slot = patch->GetLayer();
    if (slot < 0 || slot >= 4) continue;
    S3DVertexBufferInterface* buffer = buffers ? buffers[slot] : nullptr;
    if (buffer) {
      S3DMaterial* material = materials ? materials[slot] : nullptr;
      WriteGridPrimitives(buffer, material, render, options);
      WriteTrianglePrimitives(buffer, material, *patch, render, options);
    }
    ++counts[slot];
  }
}

void S3DMeshEditor::WriteGridPrimitives(S3DVertexBufferInterface* buffer, S3DMaterial* material,
                                        RenderBuffer& render, const BuildOptions& options) const {
  if (render.m_nIndexCount < 4) return;
  const uint32_t quads = render.m_nIndexCount / 4;
  const int32_t kind = PrimitiveKind(options);
  const bool unique = kind == primitiveLine && (options.m_flags & BuildOptions::BUILD_UNIQUE_EDGES);
  MSystem::SArray<uint32_t> indices;
  for (uint32_t q = 0; q < quads; ++q) {
    const uint32_t* k = render.m_arrayIndex.GetData() + 4 * q;
    const uint32_t a = k[0], b = k[1], c = k[2], d = k[3];
    if (kind == primitiveTriangle) {
      const uint32_t six[6] = {a, c, d, a, d, b};
      for (uint32_t x : six) indices.Add(x);
    } else if (kind == primitivePoint) {
      for (uint32_t x : {a, b, c, d}) indices.Add(x);
    } else if (!unique) {
      const uint32_t eight[8] = {a, b, b, d, d, c, c, a};
      for (uint32_t x : eight) indices.Add(x);
    } else {
      AddSide(indices, render, a, b);
      AddSide(indices, render, b, d);
      AddSide(indices, render, d, c);
      AddSide(indices, render, c, a);
    }
  }
  const uint32_t p = buffer->GetMeshCount();
  const uint32_t V = render.m_nVertexCount;
  S3DVertexBufferInterface::PrimitiveBuffer out;
  if (buffer->AllocatePrimitiveBuffer(out, kind, indices.GetLength(), V) != 0) return;
  for (uint32_t v = 0; v < V; ++v)
    CopyVertex(out, v, render.m_arrayPosition[v], render.m_arrayNormal[v], render.m_arrayUV[v],
               render.m_arrayColor[v]);
  if (indices.GetLength()) std::memcpy(out.pIndexedList, indices.GetData(), size_t{indices.GetLength()} * 4);
  buffer->AddPrimitiveBuffer(material, 0, kind, out, indices.GetLength(), V);
  if (render.m_nWeightsPerVertex && render.m_arrayWeight.GetLength()) {
    static_assert(sizeof(float) == sizeof(uint32_t));
    buffer->SetExtendVertexAttribute(static_cast<int32_t>(p), render.m_nWeightsPerVertex, V,
                                     reinterpret_cast<const uint32_t*>(render.m_arrayWeight.GetData()));
  }
}

void S3DMeshEditor::WriteTrianglePrimitives(S3DVertexBufferInterface* buffer, S3DMaterial* material,
                                            const Patch& patch, RenderBuffer& render,
                                            const BuildOptions& options) const {
  const uint32_t g = patch.GetGridPointCount();
  const uint32_t t = patch.GetTriangleCount();
  if (!t) return;
  const int32_t kind = PrimitiveKind(options);
  const bool unique = kind == primitiveLine && (options.m_flags & BuildOptions::BUILD_UNIQUE_EDGES);
  const uint32_t V = patch.GetPointCount();
  if (unique && render.m_setEdgePairs.GetLength()) {
    // The grid's sides are pairs of render vertices; the triangles' corners
    // are points. The sides are compared as the points their vertices came
    // from, so a triangle side is left out only when the grid drew it.
    S3DMeshEditorTypes::PointPairSet sides;
    for (uint32_t i = 0; i < render.m_setEdgePairs.GetLength(); ++i) {
      const S3DMeshEditorTypes::PointPair& pair = render.m_setEdgePairs[i];
      const uint32_t a = pair.iSmaller, b = pair.iLarger;
      if (a < render.m_arraySource.GetLength() && b < render.m_arraySource.GetLength())
        sides.Add(S3DMeshEditorTypes::PointPair(render.m_arraySource[a], render.m_arraySource[b]));
    }
    sides.Sort();
    sides.Unique();
    render.m_setEdgePairs = sides;
  }
  MSystem::SArray<uint32_t> indices;
  for (uint32_t k = 0; k < t; ++k) {
    uint32_t corner[3];
    patch.GetTriangle(k, corner);
    const uint32_t a = corner[0], b = corner[1], c = corner[2];
    if (a >= V || b >= V || c >= V) continue;
    const uint8_t map = patch.GetFaceMap(g + k);
    if (kind != primitiveLine) {
      if (map == 1) {
        for (uint32_t x : {a, b, c}) indices.Add(x);
      } else if (map == 255) {
        for (uint32_t x : {a, c, b}) indices.Add(x);
      }
    } else if (!unique) {
      const uint32_t six[6] = {a, b, b, c, c, a};
      for (uint32_t x : six) indices.Add(x);
    } else {
      AddSide(indices, render, a, b);
      AddSide(indices, render, b, c);
      AddSide(indices, render, c, a);
    }
  }
  if (kind != primitiveLine && !indices.GetLength()) return;
  const uint32_t p = buffer->GetMeshCount();
  S3DVertexBufferInterface::PrimitiveBuffer out;
  if (buffer->AllocatePrimitiveBuffer(out, kind, indices.GetLength(), V) != 0) return;
  for (uint32_t v = 0; v < V; ++v) {
    const float* pos = patch.GetPosition(v);
    const float* n = patch.GetNormal(v);
    const float* uv = patch.GetUV(v);
    CopyVertex(out, v, S4DFloatVector{pos[0], pos[1], pos[2], 0}, S4DFloatVector{n[0], n[1], n[2], 0},
               S2DFloatVector(uv[0], uv[1]), *patch.GetColor(v));
  }
  if (indices.GetLength()) std::memcpy(out.pIndexedList, indices.GetData(), size_t{indices.GetLength()} * 4);
  buffer->AddPrimitiveBuffer(material, 0, kind, out, indices.GetLength(), V);
  const uint32_t n = render.m_arraySelectedLayers.GetLength();
  if (n) {
    MSystem::SArray<float> values;
    values.SetLength(static_cast<uint32_t>(uint64_t{V} * n));
    for (uint32_t v = 0; v < V; ++v)
      for (uint32_t k = 0; k < n; ++k) values[v * n + k] = patch.GetWeight(v, render.m_arraySelectedLayers[k]);
    buffer->SetExtendVertexAttribute(static_cast<int32_t>(p), n, V, reinterpret_cast<const uint32_t*>(values.GetData()));
  }
}

}  // namespace MirelGL
