// Surface attributes at a triangle hit: barycentric weights from the hit
// point, and the primitive's vertex normals, texture coordinates, colours
// and material textures interpolated or sampled there.
#include <cmath>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_color16.h"

namespace MirelGL {

namespace {

using Entry = S3DCollision::MeshCollision;
using V = S3DFloatVector;

V Sub(const V& a, const V& b) { return V{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Cross(const V& a, const V& b) { return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The hit triangle's primitive and its three vertex indices, checked
// against the entry's triangles and the primitive's vertices.
const S3DRenderBuffer::RenderEntry* HitTriangle(const S3DColliderHitInfo& info, uint32_t index[3]) {
  // A hit on a solid, a line or a point has no triangle to interpolate over, so every entry that
  // is not of the triangle type is refused here; the callers turn the null into a return of 1.
  const Entry* e = info.GetHitEntry();
  if (!e || !e->pPrimitive || e->type != S3DCollision::typeTriangles || !e->pTriangleIndex) return nullptr;
  if (info.iPrimitive < 0 || static_cast<uint32_t>(info.iPrimitive) >= e->count) return nullptr;
  const S3DRenderBuffer::RenderEntry* p = e->pPrimitive;
  for (int k = 0; k < 3; ++k) {
    // The offset is formed in 64 bits, so a large triangle number cannot wrap; triangle 2 reads
    // slots 6, 7 and 8.
    index[k] = e->pTriangleIndex[3 * uint64_t(info.iPrimitive) + k];
    if (index[k] >= p->countVertex) return nullptr;
  }
  return p;
}

float Lerp3(float x0, float x1, float x2, float u, float v) { return x0 + (x1 - x0) * u + (x2 - x0) * v; }

V InterpolatedNormal(const S4DFloatVector* n, const uint32_t i[3], float u, float v) {
  V out{Lerp3(n[i[0]].x, n[i[1]].x, n[i[2]].x, u, v), Lerp3(n[i[0]].y, n[i[1]].y, n[i[2]].y, u, v),
        Lerp3(n[i[0]].z, n[i[1]].z, n[i[2]].z, u, v)};
  // A blend of differing unit vectors is shorter than one, hence the rescaling. Opposed normals
  // can cancel to zero, and that vector is kept as it is instead of being divided by its length.
  if (out.Length() > 0.0) out.Normalize();
  return out;
}

uint32_t FixedBlend(uint32_t c0, uint32_t c1, uint32_t c2, float u, float v) {
  // Rounding near the edge opposite vertex 0 can bring u + v just above 1; the clamp keeps this
  // weight from going negative.
  const float w0 = std::fmax(1.0f - u - v, 0.0f);
  return (S3DColor16(c0) * w0 + S3DColor16(c1) * u + S3DColor16(c2) * v).ToPixel();
}

uint32_t FloatBlend(uint32_t c0, uint32_t c1, uint32_t c2, float u, float v) {
  const S3DFloatColor a(c0), b(c1), c(c2);
  const float w0 = 1.0f - u - v;
  return S3DFloatColor(w0 * a.r + u * b.r + v * c.r, w0 * a.g + u * b.g + v * c.g, w0 * a.b + u * b.b + v * c.b,
                       w0 * a.a + u * b.a + v * c.a)
      .ToPixel();
}

}  // namespace

// Sets the two weights that the interpolating methods below read, so it has to run before them. On
// a return of 1 the weights stay as they were.
int32_t S3DColliderHitInfo::CalcHitBarycentric() {
  uint32_t index[3];
  if (!pTriangleBlock || !HitTriangle(*this, index)) return 1;
  const auto* block = static_cast<const S3DCollision::TriangleBlock*>(pTriangleBlock);
  const int lane = iPrimitive & 3;
  // A block may store a triangle starting from another corner. Stored corner k goes back to vertex
  // kOrder[rotation][k]: with rotation 1 the stored corners are vertices 1, 2 and 0. Without this
  // the weights would belong to the wrong vertices.
  static constexpr int kOrder[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  const int32_t rotation = block->Rotation(lane);
  if (rotation < 0 || rotation > 2) return 1;
  V p[3];
  for (int k = 0; k < 3; ++k)
    p[kOrder[rotation][k]] = V{block->v[3 * k][lane], block->v[3 * k + 1][lane], block->v[3 * k + 2][lane]};
  const V e1 = Sub(p[1], p[0]), e2 = Sub(p[2], p[0]);
  // Each weight is a sub-triangle's signed area over the whole area. Corners (0,0,0), (2,0,0),
  // (0,2,0) give n = (0,0,4) and n2 = 16, so n becomes (0,0,0.25); a hit at (1,0.5,0) yields 2 *
  // 0.25 = 0.5 and 1 * 0.25 = 0.25, leaving 0.25 for vertex 0.
  V n = Cross(e1, e2);
  const float n2 = Dot(n, n);
  // n2 is the scale of the weights (a small triangle has a small one);
  // only a zero-area triangle, which nothing hits, keeps weights 0.
  if (n2 > 0.0f && std::isfinite(n2)) n = V{n.x / n2, n.y / n2, n.z / n2};
  const V d = Sub(ptLocalHit, p[0]);
  fpWeight1 = Dot(Cross(d, e2), n);
  fpWeight2 = Dot(Cross(e1, d), n);
  return 0;
}

int32_t S3DColliderHitInfo::CalcHitNormal() {
  uint32_t i[3];
  const S3DRenderBuffer::RenderEntry* p = HitTriangle(*this, i);
  if (!p || !p->pvNormal) return 1;
  vLocalNormal = InterpolatedNormal(p->pvNormal, i, fpWeight1, fpWeight2);
  return 0;
}

int32_t S3DColliderHitInfo::CalcHitTexCoord() {
  uint32_t i[3];
  const S3DRenderBuffer::RenderEntry* p = HitTriangle(*this, i);
  if (!p || !p->pvUVMap) return 1;
  const S2DFloatVector* t = p->pvUVMap;
  fpTexU = Lerp3(t[i[0]].x, t[i[1]].x, t[i[2]].x, fpWeight1, fpWeight2);
  fpTexV = Lerp3(t[i[0]].y, t[i[1]].y, t[i[2]].y, fpWeight1, fpWeight2);
  return 0;
}

int32_t S3DColliderHitInfo::CalcHitColor() {
  uint32_t i[3];
  const S3DRenderBuffer::RenderEntry* p = HitTriangle(*this, i);
  if (!p || !p->pColor) return 1;
  const S3DColor* c = p->pColor;
  rgbVertexColor = FixedBlend(c[i[0]].rgbMul, c[i[1]].rgbMul, c[i[2]].rgbMul, fpWeight1, fpWeight2);
  rgbVertexColor2 = FixedBlend(c[i[0]].rgbAdd, c[i[1]].rgbAdd, c[i[2]].rgbAdd, fpWeight1, fpWeight2);
  return 0;
}

// Samples at fpTexU and fpTexV as they stand, so CalcHitTexCoord or CalcHitSurface must have set
// them for this hit.
int32_t S3DColliderHitInfo::GetHitTextureColor(uint32_t& colour) const {
  uint32_t i[3];
  const S3DRenderBuffer::RenderEntry* p = HitTriangle(*this, i);
  if (!p || !p->pMaterial) return 1;
  return p->pMaterial->GetColorAt(fpTexU, fpTexV, colour) ? 0 : 1;
}

int32_t S3DColliderHitInfo::GetHitLuminousColor(uint32_t& colour) const {
  uint32_t i[3];
  const S3DRenderBuffer::RenderEntry* p = HitTriangle(*this, i);
  if (!p || !p->pMaterial) return 1;
  return p->pMaterial->GetLuminousAt(fpTexU, fpTexV, colour) ? 0 : 1;
}

// Fills all attributes with one triangle lookup, except the weights, which must already be set.
// Colours are blended through S3DFloatColor here and through S3DColor16 in CalcHitColor, so the
// two may round differently.
int32_t S3DColliderHitInfo::CalcHitSurface() {
  uint32_t i[3];
  const S3DRenderBuffer::RenderEntry* p = HitTriangle(*this, i);
  if (!p) return 1;
  const float u = fpWeight1, v = fpWeight2;
  if (p->pvNormal) vLocalNormal = InterpolatedNormal(p->pvNormal, i, u, v);
  // Defaults are written first so that a primitive without coordinates or colours does not keep
  // those of an earlier hit. The normal has no default: without vertex normals it keeps its former
  // value.
  fpTexU = fpTexV = 0.0f;
  if (const S2DFloatVector* t = p->pvUVMap) {
    fpTexU = Lerp3(t[i[0]].x, t[i[1]].x, t[i[2]].x, u, v);
    fpTexV = Lerp3(t[i[0]].y, t[i[1]].y, t[i[2]].y, u, v);
  }
  rgbVertexColor = 0xFFFFFFFF;
  rgbVertexColor2 = 0;
  if (const S3DColor* c = p->pColor) {
    rgbVertexColor = FloatBlend(c[i[0]].rgbMul, c[i[1]].rgbMul, c[i[2]].rgbMul, u, v);
    rgbVertexColor2 = FloatBlend(c[i[0]].rgbAdd, c[i[1]].rgbAdd, c[i[2]].rgbAdd, u, v);
  }
  pMaterial = p->pMaterial;
  // The reset comes before the material test, so a hit without a material does not carry an older
  // sample.
  sample.Reset();
  if (pMaterial) pMaterial->SampleAllTextures(fpTexU, fpTexV, sample);
  return 0;
}

}  // namespace MirelGL
