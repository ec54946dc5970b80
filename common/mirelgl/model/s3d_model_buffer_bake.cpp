// The model's baking jobs: texture projection from a collider onto a mesh
// through its texture coordinates, and the per-vertex ambient occlusion
// and bounce bake of a vertex buffer's mesh. Both run one work item (an
// image row, a vertex) at a time on the parallel procedure.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/mgl_normal_tangent.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/s3d_color.h"
#include "system/mcl_randomizer.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"

namespace MirelGL {

namespace {

using V = S3DFloatVector;

// Zero means no hook is set. A nonzero count also switches the illumination bake from random seeds
// to seeds derived from g_hookSeed.
std::atomic<uint32_t> g_hookThreads{0};
std::atomic<uint32_t> g_hookSeed{1};

// min(logical processors, 32), or the test hook's count.
uint32_t BakeThreads() {
  // Both bakes size their stack arrays of contexts by kMaxContexts, so the upper clamp keeps their
  // set-up loops inside those arrays. The lower clamp gives one worker even if the processor count
  // reads zero.
  uint32_t n = g_hookThreads.load();
  if (n == 0) n = MSystem::g_cpuLogicalCount;
  return std::clamp<uint32_t>(n, 1, MSystem::SParallelProcedure::kMaxContexts);
}

float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Scale(const V& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
V Cross(const V& a, const V& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V Xyz(const S4DFloatVector& p) { return {p.x, p.y, p.z}; }
bool Finite(const V& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
S3DVector Wide(const V& v) { return {double(v.x), double(v.y), double(v.z)}; }

// 2D cross product X.u Y.v - X.v Y.u.
double Cross2(double xu, double xv, double yu, double yv) { return xu * yv - xv * yu; }

// A lock holding plain 32-bit pixels.
bool Usable32(const MGLImageBufferLock& lock, const MGLImageBuffer& b) {
  // Texel reads and writes a whole uint32_t, so besides the depth of 32 the step from pixel to
  // pixel must be at least 4 bytes, or neighbouring texels would overlap.
  return lock.IsLocked() && b.pixels && b.info.width > 0 && b.info.height > 0 && b.info.depth == 32 &&
         !(b.info.format & formatFlagBC1) && b.info.pitchPixel >= 4;
}

// Both pitches count bytes. The coordinates are widened before the multiplication so that a large
// image does not overflow 32 bits. There is no bounds test: the caller keeps x and y inside the
// image.
uint32_t* Texel(const MGLImageBuffer& b, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(b.pixels + intptr_t(y) * b.info.pitchLine + intptr_t(x) * b.info.pitchPixel);
}

// The integer part of min(k, 1) 256, never below 0 (NaN counts as 0).
int32_t Fraction256(double k) {
  // The scale ends at 256 rather than 255, so a factor of 1 leaves a channel unchanged after the
  // shift by 8: (200 * 256) >> 8 = 200. A factor of 0.5 gives 128.
  if (!(k > 0.0)) return 0;
  return int32_t(std::min(k, 1.0) * 256.0);
}

// r(v 127) + 128 clamped to a byte, ties to even.
uint32_t NormalByte(double v) {
  // Zero maps to 128, 1 to 255 and -1 to 1. The negated comparison below sends NaN to 0 before the
  // cast, which would be undefined for it.
  const double r = std::nearbyint(v * 127.0) + 128.0;
  if (!(r > 0.0)) return 0;
  return r > 255.0 ? 255u : uint32_t(r);
}

// Completes the hit record's surface; a collider that leaves no triangle
// data behind keeps the normal, colours, material and sample it wrote.
// The normal comes back in the collider's space.
V CompleteHit(S3DColliderHitInfo& hit) {
  // The second call runs only if the first one returned 0. Both work on the record itself, so
  // callers must run this before reading the sample or the colours, even when they ignore the
  // returned normal.
  if (hit.CalcHitBarycentric() == 0 && hit.CalcHitSurface() == 0) {
    // The object matrix may change the vector's length, hence the normalisation; a zero vector is
    // returned as it is.
    V n = hit.matObject * hit.vLocalNormal;
    if (n.Length() > 0.0) n.Normalize();
    return n;
  }
  V n = hit.vNormal;
  if (n.Length() > 0.0) n.Normalize();
  return n;
}

}  // namespace

void s3dSetBakeTestHook(uint32_t threads, uint32_t seed) {
  // The seed goes in before the count, so a bake that sees the new nonzero count also sees its
  // seed. A count of 0 turns the hook off again.
  g_hookSeed.store(seed);
  g_hookThreads.store(threads);
}

// ---- The mesh of a search ----

struct S3DModelBuffer::TriangleMeshView {
  // The view owns nothing: its pointers lead into the arrays of the model that owns the geometry
  // and go stale as soon as those arrays are resized or freed.
  const S4DFloatVector* positions = nullptr;
  uint32_t countPositions = 0;  // of the record's range inside the pool
  const S4DFloatVector* normals = nullptr;
  uint32_t countNormals = 0;
  const S2DFloatVector* uvs = nullptr;
  uint32_t countUV = 0;
  const uint32_t* indices = nullptr;
  uint32_t countTriangle = 0;
  uint32_t countVertex = 0;

  // A range cut short by the pool reads as zeros past its end.
  V Position(uint32_t i) const { return i < countPositions ? Xyz(positions[i]) : V{}; }
  V Normal(uint32_t i) const { return i < countNormals ? Xyz(normals[i]) : V{}; }
  // The triangle's corners, false when one lies outside the vertices or
  // the texture coordinates.
  bool Corners(uint32_t t, uint32_t c[3]) const {
    for (int k = 0; k < 3; ++k) {
      // The index is widened first so that three times a large triangle number cannot wrap. On a
      // false return c may be filled in part and must not be used.
      c[k] = indices[3 * size_t{t} + k];
      if (c[k] >= countVertex || c[k] >= countUV) return false;
    }
    return true;
  }
};

bool S3DModelBuffer::GetTriangleMeshView(int32_t iMesh, TriangleMeshView& view) const {
  // An instance draws its reference's geometry: its own records are
  // copies without texture coordinates or indices.
  const S3DModelBuffer* owner = m_pReferenceModel ? m_pReferenceModel : this;
  // One level of reference is followed. On a false return the view is left untouched, so callers
  // test the result before using it.
  const PrimitiveRecord* r = owner->GetPrimitiveRecord(iMesh);
  if (!r || r->typePrimitive != primitiveTriangle || r->iFirstPosition < 0 || r->iFirstNormal < 0 ||
      r->uvs.GetLength() == 0 || r->indices.GetLength() == 0)
    return false;
  const auto range = [](const MSystem::SArray<S4DFloatVector>& pool, int32_t first, const S4DFloatVector*& p,
                        uint32_t& n) {
    // The cast is sound because negative first indices were refused above. With a pool of 100 and
    // a first index of 90 the range holds 10 entries; with a first index of 100 it is null and
    // empty, and the accessors then yield zero vectors.
    const uint32_t f = uint32_t(first);
    p = f < pool.GetLength() ? pool.GetData() + f : nullptr;
    n = f < pool.GetLength() ? pool.GetLength() - f : 0;
  };
  range(owner->m_positions, r->iFirstPosition, view.positions, view.countPositions);
  range(owner->m_normals, r->iFirstNormal, view.normals, view.countNormals);
  view.uvs = r->uvs.GetData();
  view.countUV = r->uvs.GetLength();
  view.indices = r->indices.GetData();
  // The smaller of the two counts wins, so a record that claims more triangles than it has indices
  // is not read past its end: 10 indices allow 3 triangles at most.
  view.countTriangle = std::min(r->countPrimitive, r->indices.GetLength() / 3);
  view.countVertex = r->countVertex;
  return true;
}

// Walks the triangles in order and appends a sample for the first one that contains the point,
// returning 1, or 0 with the area unchanged if none does. The projection passes a pixel's column
// and row, so the texture coordinates are compared in pixel units. The cost per texel grows with
// the triangle count.
int32_t S3DModelBuffer::FindSurfaceSample(S3DSurfaceSampleArea& area, int32_t iMesh, double u, double v) const {
  TriangleMeshView m;
  if (!GetTriangleMeshView(iMesh, m)) return 0;
  for (uint32_t t = 0; t < m.countTriangle; ++t) {
    uint32_t c[3];
    // A triangle with a bad index is passed over; the rest of the mesh is still searched.
    if (!m.Corners(t, c)) continue;
    const S2DFloatVector& a = m.uvs[c[0]];
    const S2DFloatVector& b = m.uvs[c[1]];
    const S2DFloatVector& cc = m.uvs[c[2]];
    // The point nudged toward the corner opposite each edge, so that a
    // point on a shared edge belongs to one triangle only.
    const double k = 1e-6;
    const double p1u = u + k * (cc.x - u), p1v = v + k * (cc.y - v);
    const double p2u = u + k * (a.x - u), p2v = v + k * (a.y - v);
    const double p3u = u + k * (b.x - u), p3v = v + k * (b.y - v);
    const bool t1 = Cross2(b.x - a.x, b.y - a.y, p1u - a.x, p1v - a.y) >= 0.0;
    const bool t2 = Cross2(cc.x - b.x, cc.y - b.y, p2u - b.x, p2v - b.y) >= 0.0;
    const bool t3 = Cross2(a.x - cc.x, a.y - cc.y, p3u - cc.x, p3v - cc.y) >= 0.0;
    // The three signs need only agree, so triangles of either winding are accepted. For corners
    // (0,0), (4,0), (0,4) and the point (1,1) the cross products are about 4, 8 and 4, all true;
    // the mirrored triangle gives all false and matches too.
    if (t1 != t2 || t2 != t3) continue;
    // Twice the signed area, negative for a mirrored triangle. The weights divide by it, so the
    // sign cancels out.
    const double area2 = Cross2(b.x - a.x, b.y - a.y, cc.x - a.x, cc.y - a.y);
    // A UV triangle of no area passes the test everywhere on its line and
    // has no weights.
    if (!(std::fabs(area2) > 1e-8) || !std::isfinite(area2)) continue;
    // The weights belong to the second and third corner; the first one gets the remainder. In the
    // triangle (0,0), (4,0), (0,4) the area term is 16 and the point (1,1) gets 4 / 16 = 0.25 for
    // both. They use the point itself, not the nudged ones.
    const double w1 = Cross2(u - a.x, v - a.y, cc.x - a.x, cc.y - a.y) / area2;
    const double w2 = Cross2(b.x - a.x, b.y - a.y, u - a.x, v - a.y) / area2;
    const V p0 = m.Position(c[0]), e1 = Sub(m.Position(c[1]), p0), e2 = Sub(m.Position(c[2]), p0);
    const V n0 = m.Normal(c[0]), f1 = Sub(m.Normal(c[1]), n0), f2 = Sub(m.Normal(c[2]), n0);
    S3DSurfaceSample s;
    s.ptPosition = p0 + Scale(e1, float(w1)) + Scale(e2, float(w2));
    s.vNormal = n0 + Scale(f1, float(w1)) + Scale(f2, float(w2));
    if (s.vNormal.Length() > 0.0) s.vNormal.Normalize();
    s.vTexCoord = S2DFloatVector(float(u), float(v));
    // The tangents solve the two edge equations for the change of position per unit of u and of v,
    // and are not normalised here. If an edge of 4 units along x spans 4 units of u and none of v,
    // vTangentU comes out as (1, 0, 0).
    const float ia = float(1.0 / area2);
    s.vTangentU = Scale(Sub(Scale(e1, cc.y - a.y), Scale(e2, b.y - a.y)), ia);
    s.vTangentV = Scale(Sub(Scale(e2, b.x - a.x), Scale(e1, cc.x - a.x)), ia);
    const uint32_t n = area.samples.GetLength();
    area.samples.SetLength(n + 1);
    area.samples[n] = s;
    return 1;
  }
  return 0;
}

// Samples a known triangle at given weights. It returns 0 on success and 1 on failure, the reverse
// of FindSurfaceSample, and leaves out untouched on failure. The weights are not range checked:
// values outside the triangle extrapolate.
int32_t S3DModelBuffer::GetSurfaceSampleAt(int32_t iMesh, int32_t iTriangle, float w1, float w2,
                                           S3DSurfaceSample& out) const {
  TriangleMeshView m;
  // The sign is tested before the cast, since a negative number would turn into a huge unsigned
  // one.
  if (!GetTriangleMeshView(iMesh, m) || iTriangle < 0 || uint32_t(iTriangle) >= m.countTriangle) return 1;
  uint32_t c[3];
  if (!m.Corners(uint32_t(iTriangle), c)) return 1;
  const V p0 = m.Position(c[0]), e1 = Sub(m.Position(c[1]), p0), e2 = Sub(m.Position(c[2]), p0);
  const V n0 = m.Normal(c[0]), f1 = Sub(m.Normal(c[1]), n0), f2 = Sub(m.Normal(c[2]), n0);
  const S2DFloatVector& t0 = m.uvs[c[0]];
  const S2DFloatVector& t1 = m.uvs[c[1]];
  const S2DFloatVector& t2 = m.uvs[c[2]];
  out.ptPosition = p0 + Scale(e1, w1) + Scale(e2, w2);
  out.vNormal = n0 + Scale(f1, w1) + Scale(f2, w2);
  if (out.vNormal.Length() > 0.0) out.vNormal.Normalize();
  out.vTexCoord = S2DFloatVector(t0.x + w1 * (t1.x - t0.x) + w2 * (t2.x - t0.x),
                                 t0.y + w1 * (t1.y - t0.y) + w2 * (t2.y - t0.y));
  // The weights come from the caller, so there is no division by the texture area here as in the
  // search; the tangents are left to the shared helper.
  const float edge1[3] = {e1.x, e1.y, e1.z}, edge2[3] = {e2.x, e2.y, e2.z};
  const float delta1[2] = {t1.x - t0.x, t1.y - t0.y}, delta2[2] = {t2.x - t0.x, t2.y - t0.y};
  mglCalcTriangleTangent(out.vTangentU, out.vTangentV, edge1, edge2, delta1, delta2);
  return 0;
}

// ---- Texture projection ----

namespace {

// Workers share this object but take different rows, so their pixel writes do not overlap and need
// no lock. The model, the image buffers, the collider and the listener are borrowed and must
// outlive the run. The parameters are copied because the constructor normalises the light.
class ProjectionJob : public MSystem::SParallelProcedure {
 public:
  ProjectionJob(const S3DModelBuffer& model, const S3DTextureProjectionParameter& param, const MGLImageBuffer* target,
                const MGLImageBuffer* luminous, const MGLImageBuffer* normalMap, S3DCollider* collider,
                S3DBakeProgressListener* listener)
      : m_model(model),
        m_param(param),
        m_target(target),
        m_luminous(luminous),
        m_normalMap(normalMap),
        m_rows(uint32_t(target->info.height)),
        m_collider(collider),
        m_listener(listener) {
    // A light of zero length stays zero, and Light then yields the ambient part alone.
    if ((m_param.nFlags & S3DTextureProjectionParameter::flagLighting) && m_param.vLight.Length() > 0.0)
      m_param.vLight.Normalize();
  }

  bool PrepareProcedure(void* context) override {
    if (m_bAborted.load() || m_nextRow >= m_rows) return false;
    // The row counter is a plain integer: it relies on calls of this method being serialised by
    // the procedure. Returning false means there is no more work for the context.
    static_cast<S3DSurfaceSampleArea*>(context)->iRow = m_nextRow++;
    return true;
  }

  void RunProcedure(void* context) override {
    auto& area = *static_cast<S3DSurfaceSampleArea*>(context);
    const int32_t y = int32_t(area.iRow);
    const int32_t w = m_target->info.width;
    // The flag is read at each texel, so once one worker's listener call has ended the job the
    // others stop within their rows too.
    for (int32_t x = 0; x < w && !m_bAborted.load(); ++x) {
      ShadeTexel(area, x, y);
      // The count is the texel's place in the image, not a tally of finished work: row 3, column 5
      // of a 100 wide image reports 305. Rows run side by side, so successive reports can go
      // backwards.
      if (m_listener && !Progress(uint64_t(y) * uint64_t(w) + uint64_t(x))) return;
    }
  }

  bool Aborted() const { return m_bAborted.load(); }

 private:
  // False once the listener asked to stop.
  bool Progress(uint64_t done) {
    // Serialises the listener calls and the stopwatch. The abort flag is tested again under the
    // lock, so a listener that has refused is not called by a worker that was waiting.
    MSystem::SCriticalSection::AutoLock lock(&m_csProgress);
    if (m_bAborted.load()) return false;
    if (m_watch.GetRealTime() <= 10.0) return true;
    const uint64_t total = uint64_t(m_target->info.width) * uint64_t(m_target->info.height);
    if (!m_listener->OnBakeProgress(done, total)) {
      m_bAborted.store(true);
      return false;
    }
    // The watch restarts after the listener returns, so time spent inside the callback does not
    // count towards the next interval.
    m_watch.SetTime(0);
    return true;
  }

  void ShadeTexel(S3DSurfaceSampleArea& area, int32_t x, int32_t y) {
    // The array belongs to the worker's context and is reused; emptying it is what makes index 0
    // the sample of this texel.
    area.samples.SetLength(0);
    // A texel outside the mesh's texture triangles keeps its old pixels in the images, and so does
    // one whose segment meets nothing.
    if (!m_model.FindSurfaceSample(area, m_param.iMesh, double(x), double(y))) return;
    S3DSurfaceSample& s = area.samples[0];
    if (s.vNormal.Length() > 0.0) s.vNormal.Normalize();
    const V ns = s.vNormal;
    const S3DVector p = Wide(s.ptPosition), n = Wide(ns);
    // The segment runs against the normal from fpHeight above the surface to fpDepth below it.
    // With a height of 2 and a depth of 3 it goes from p + 2n to p - 3n, and the hit distance
    // starts at the full length of 5.
    const S3DVector start{p.x + n.x * m_param.fpHeight, p.y + n.y * m_param.fpHeight, p.z + n.z * m_param.fpHeight};
    const S3DVector end{p.x - n.x * m_param.fpDepth, p.y - n.y * m_param.fpDepth, p.z - n.z * m_param.fpDepth};
    S3DColliderHitInfo hit;
    hit.fpDistance = m_param.fpDepth + m_param.fpHeight;
    if (!m_collider->IsSegmentCrossing(start, end, m_param.fpRadius, hit)) return;
    const V hn = CompleteHit(hit);
    uint32_t colour = S3DColor{hit.rgbVertexColor, hit.rgbVertexColor2}.Transform(hit.sample.rgbMain);
    // The alpha that the colour transform leaves is replaced, so a texel that was hit is opaque in
    // the target.
    colour = (colour & 0xFFFFFFu) | 0xFF000000u;
    if (m_param.nFlags & S3DTextureProjectionParameter::flagLighting) colour = Light(colour, ns, hn, hit);
    *Texel(*m_target, x, y) = colour;
    // The luminous colour is stored as sampled, without the lighting and with its own alpha.
    if (m_luminous) *Texel(*m_luminous, x, y) = hit.sample.rgbLuminous;
    // This normalises the tangents inside s, so it comes last, when nothing else needs their
    // lengths.
    if (m_normalMap) *Texel(*m_normalMap, x, y) = TangentNormal(hn, s);
  }

  uint32_t Light(uint32_t colour, const V& ns, const V& n, const S3DColliderHitInfo& hit) const {
    const V& l = m_param.vLight;
    // The light is mirrored about the hit normal and compared with the mesh normal, which stands
    // in for the direction to the viewer. A light of (0,0,-1) on a normal of (0,0,1) mirrors to
    // (0,0,1) and gives 1 if the mesh normal agrees.
    const double reflected = std::max(0.0, double(Dot(ns, Sub(l, Scale(n, 2.0f * Dot(l, n))))));
    double d = Dot(l, n);
    if (-double(Dot(ns, n)) * d < 0.0) d = -d;
    const double diffuse = std::max(0.0, -d);
    double kd, ks;
    if (hit.pMaterial) {
      const S3DSurfaceAttribute& a = hit.pMaterial->SurfaceAttribute();
      kd = double(a.nDiffusion) * m_param.fpDiffuse / 256.0 * diffuse + m_param.fpAmbient;
      // A larger size lowers the exponent and widens the highlight: size 16 gives an exponent of
      // 16, size 256 gives 1. The lower bound of 1 prevents a division by zero.
      ks = std::pow(reflected, 256.0 / std::max(a.nSpecularSize, 1)) * a.nSpecular / 256.0;
    } else {
      kd = diffuse * m_param.fpDiffuse + m_param.fpAmbient;
      ks = reflected * reflected;
    }
    const uint32_t dd = uint32_t(Fraction256(kd)), ss = uint32_t(Fraction256(ks));
    const uint32_t add = (255u * ss) >> 8;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t c = (colour >> shift) & 0xFFu;
      // The sum is capped per channel so that it cannot carry into the next one. With c = 200, dd
      // = 128 and ss = 128 the result is 100 + 127 = 227.
      out |= std::min(255u, ((c * dd) >> 8) + add) << shift;
    }
    return out;
  }

  static uint32_t TangentNormal(V n, S3DSurfaceSample& s) {
    if (n.Length() > 0.0) n.Normalize();
    // The hit surface may face away from the mesh, so its normal is turned to the mesh normal's
    // side first.
    if (Dot(n, s.vNormal) < 0.0f) n = -n;
    if (s.vTangentU.Length() > 0.0) s.vTangentU.Normalize();
    if (s.vTangentV.Length() > 0.0) s.vTangentV.Normalize();
    // The third axis is built from the tangents and turned to the normal's side, so mirrored
    // texture coordinates do not invert it.
    V w = Cross(s.vTangentU, s.vTangentV);
    if (Dot(w, s.vNormal) < 0.0f) w = -w;
    // Red holds the u part, green the negated v part and blue the part along the third axis. With
    // tangents at right angles, a normal along that axis gives 0xFF8080FF.
    return 0xFF000000u | NormalByte(Dot(n, s.vTangentU)) << 16 | NormalByte(-Dot(n, s.vTangentV)) << 8 |
           NormalByte(Dot(n, w));
  }

  const S3DModelBuffer& m_model;
  S3DTextureProjectionParameter m_param;
  // The target is required; a null luminous or normal map pointer means that image was not asked
  // for.
  const MGLImageBuffer* m_target;
  const MGLImageBuffer* m_luminous;
  const MGLImageBuffer* m_normalMap;
  uint32_t m_rows;
  S3DCollider* m_collider;
  S3DBakeProgressListener* m_listener;
  MSystem::SCriticalSection m_csProgress;  // the stopwatch and the listener
  MSystem::SStopWatch m_watch;
  uint32_t m_nextRow = 0;  // under the procedure's lock
  std::atomic<bool> m_bAborted{false};
};

// The sum of depth and height is tested as well, because two finite values can still overflow to
// infinity and it becomes the hit distance.
bool FiniteParameters(const S3DTextureProjectionParameter& p) {
  return std::isfinite(p.fpDepth) && std::isfinite(p.fpHeight) && std::isfinite(p.fpRadius) &&
         std::isfinite(p.fpDiffuse) && std::isfinite(p.fpAmbient) && Finite(p.vLight) &&
         std::isfinite(p.fpDepth + p.fpHeight);
}

}  // namespace

int32_t S3DModelBuffer::ProjectMeshTexture(const S3DTextureProjectionParameter& param, S3DCollider* collider,
                                           S3DBakeProgressListener* listener) {
  // Returns 1 for refused input or a stopped run and 0 on success. Pixels written before a stop
  // stay in the images.
  if (!param.pTarget || !collider || !FiniteParameters(param)) return 1;
  // One image given twice would be written by two rules at once.
  if (param.pLuminous == param.pTarget || param.pNormalMap == param.pTarget ||
      (param.pLuminous && param.pLuminous == param.pNormalMap))
    return 1;
  MGLImageBuffer target, luminous, normalMap;
  // The locks stay in scope until the function returns, so the pixel pointers hold for the whole
  // run.
  MGLImageBufferLock targetLock(param.pTarget, target, MGLImageObject::lockWrite);
  if (!Usable32(targetLock, target)) return 1;
  MGLImageBufferLock luminousLock(param.pLuminous, luminous, MGLImageObject::lockWrite);
  MGLImageBufferLock normalLock(param.pNormalMap, normalMap, MGLImageObject::lockWrite);
  // A missing image is accepted. One that was given must have the target's exact size, because the
  // same x and y address all the images without a further bounds check.
  const auto matches = [&](const MGLImageObject* image, const MGLImageBufferLock& lock, const MGLImageBuffer& b) {
    return !image || (Usable32(lock, b) && b.info.width == target.info.width && b.info.height == target.info.height);
  };
  if (!matches(param.pLuminous, luminousLock, luminous) || !matches(param.pNormalMap, normalLock, normalMap))
    return 1;

  const uint32_t threads = BakeThreads();
  S3DSurfaceSampleArea areas[MSystem::SParallelProcedure::kMaxContexts];
  void* contexts[MSystem::SParallelProcedure::kMaxContexts];
  for (uint32_t k = 0; k < threads; ++k) contexts[k] = &areas[k];
  ProjectionJob job(*this, param, &target, param.pLuminous ? &luminous : nullptr,
                    param.pNormalMap ? &normalMap : nullptr, collider, listener);
  // The contexts, the buffers and the job live on this stack, so the code depends on Execute
  // returning only after the workers have finished.
  job.Execute(contexts, threads);
  if (job.Aborted()) return 1;
  if (listener) {
    const uint64_t total = uint64_t(target.info.width) * uint64_t(target.info.height);
    // Reports inside the run are limited by time and may skip the end, so the full count is sent
    // once here. The answer is ignored, as the work is done.
    listener->OnBakeProgress(total, total);
  }
  return 0;
}

// ---- Global illumination ----

namespace {

struct IlluminationContext {
  // Owned by one worker, so drawing numbers needs no lock. Its state carries on from vertex to
  // vertex.
  MirelCL::MCLRandomizer generator;
  uint32_t iVertex = 0;
};

// Hands out single vertices and writes one colour for each. The parameters are held by reference,
// unlike in the projection job, so they must outlive the run along with the arrays.
class IlluminationJob : public MSystem::SParallelProcedure {
 public:
  IlluminationJob(const S3DGlobalIlluminationParameter& param, const S4DFloatVector* positions,
                  const S4DFloatVector* normals, S3DColor* result, uint32_t count, S3DCollider* collider,
                  S3DBakeProgressListener* listener)
      : m_param(param),
        m_positions(positions),
        m_normals(normals),
        m_result(result),
        m_count(count),
        m_collider(collider),
        m_listener(listener) {}

  bool PrepareProcedure(void* context) override {
    if (!Progress()) return false;
    if (m_nextVertex >= m_count) return false;
    static_cast<IlluminationContext*>(context)->iVertex = m_nextVertex++;
    // The counter is copied to an atomic because BakeVertex also calls Progress, from outside the
    // procedure's lock, and must not read the plain one.
    m_handed.store(m_nextVertex);
    return true;
  }

  void RunProcedure(void* context) override {
    auto& c = *static_cast<IlluminationContext*>(context);
    // A vertex number is handed out once, so no two workers write the same element.
    m_result[c.iVertex] = BakeVertex(c, c.iVertex);
  }

  bool Aborted() const { return m_bAborted.load(); }

 private:
  // Rays between two looks at the listener inside one vertex: a vertex of
  // millions of rays can still be stopped.
  static constexpr uint32_t kRaysPerLook = 4096;

  // False once the listener asked to stop; asks it every 10 ms.
  bool Progress() {
    MSystem::SCriticalSection::AutoLock lock(&m_csProgress);
    if (m_bAborted.load()) return false;
    if (m_listener && m_watch.GetRealTime() > 10.0) {
      if (!m_listener->OnBakeProgress(m_handed.load(), m_count)) {
        m_bAborted.store(true);
        return false;
      }
      m_watch.SetTime(0);
    }
    return true;
  }

  // Casts the rays over the hemisphere of the vertex normal. The share of hits darkens the
  // multiplied colour, and light from glowing surfaces is averaged into the added colour.
  S3DColor BakeVertex(IlluminationContext& c, uint32_t i) {
    const S3DFloatMatrix& m = m_param.matPlacement;
    const V pw = m * Xyz(m_positions[i]) + m_param.vTranslation;
    // The translation applies to the position above but not to a direction.
    V n = m * Xyz(m_normals[i]);
    if (n.Length() > 0.0) n.Normalize();
    S3DFloatMatrix basis;
    basis.RotateOnVector(n);
    const float offset = m_param.fpOffset, length = m_param.fpRayLength;
    // The start is lifted off the surface so that rays are less apt to hit the triangles around
    // their own vertex. The same offset also serves as the radius of the segment test.
    const V start = pw + Scale(n, offset);
    const S3DVector from = Wide(start);
    const uint32_t rays = m_param.nRaysPerVertex;
    uint32_t hits = 0;
    double sumR = 0.0, sumG = 0.0, sumB = 0.0;
    uint32_t s = c.generator.GetSeed();
    constexpr float kPi = 3.14159265358979323846f;
    for (uint32_t r = 0; r < rays; ++r) {
      // The first look comes at ray 4095. A stopped vertex returns a default colour, which is not
      // used because the whole bake is then dropped.
      if (r % kRaysPerLook == kRaysPerLook - 1 && !Progress()) return S3DColor{};
      // The generator's step is run on a local copy, relying on unsigned wraparound, and the state
      // is stored back after the loop so that the next vertex continues the sequence.
      s = s * 251u + 9685387u;
      // The upper 24 bits fit a float exactly, so u stays below 1 and the square root below gets a
      // positive argument.
      const float u = float(s >> 8) * (1.0f / 16777216.0f);
      s = s * 251u + 9685387u;
      // Read as signed, the state spans -2^31 to 2^31 - 1, which maps to a full turn from -pi to
      // pi.
      const float phi = float(int32_t(s)) * kPi * (1.0f / 2147483648.0f);
      // The angle from the normal runs from 0 to 90 degrees and favours small values: u = 0.75
      // gives 45 degrees, so three quarters of the rays fall within 45 degrees of the normal.
      const float theta = (2.0f - 2.0f * std::sqrt(1.0f - u)) * kPi / 4.0f;
      const V d = basis * V{std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
      const V end = start + Scale(d, length);
      S3DColliderHitInfo hit;
      hit.fpDistance = length;
      if (!m_collider->IsSegmentCrossing(from, Wide(end), offset, hit)) continue;
      // Counted before the material test: a surface without a material still occludes but adds no
      // light.
      ++hits;
      // The returned normal is not needed here; the call is made for the sample it fills in.
      CompleteHit(hit);
      if (!hit.pMaterial) continue;
      const uint32_t lum = hit.sample.rgbLuminous;
      const double weight = hit.sample.fpLuminousApply;
      sumR += double((lum >> 16) & 0xFFu) * weight;
      sumG += double((lum >> 8) & 0xFFu) * weight;
      sumB += double(lum & 0xFFu) * weight;
      const S3DSurfaceAttribute& a = hit.pMaterial->SurfaceAttribute();
      if (a.nEmission == 0) continue;
      // With a main texture the base colour transforms the sampled texel; without one there is no
      // texel, and the additive part stands alone.
      const uint32_t e = (hit.sample.flags & (1u << textureMain)) ? a.colorBase.Transform(hit.sample.rgbMain)
                                                                   : a.colorBase.rgbAdd;
      // Here 256 is full strength, and the cap keeps a stronger emission from exceeding the colour
      // itself.
      const uint32_t k = std::min<uint32_t>(a.nEmission, 256);
      sumR += double((((e >> 16) & 0xFFu) * k) >> 8);
      sumG += double((((e >> 8) & 0xFFu) * k) >> 8);
      sumB += double(((e & 0xFFu) * k) >> 8);
    }
    c.generator.SetSeed(s);

    // With an occlusion of 1, 64 rays and 16 hits this is 0.25. The caller has refused a ray count
    // of 0, so the division holds.
    double j = double(m_param.fpOcclusion) / double(rays) * double(hits);
    j = j > 0.0 ? std::min(j, 1.0) : 0.0;  // NaN too
    float bounce = m_param.fpBounce / float(rays);
    if (!std::isfinite(bounce)) bounce = 0.0f;
    // For j = 0.25 the grey level is (192 * 255) >> 8 = 191 and the occlusion colour is scaled by
    // 64 / 256. A channel of 128 there adds 32, giving 223. With j = 0 the grey is the full 255.
    const uint32_t g = (uint32_t(std::trunc((1.0 - j) * 256.0)) * 255u) >> 8;
    const uint32_t kj = uint32_t(std::trunc(j * 256.0));
    uint32_t scaled = 0;
    for (int shift = 0; shift < 32; shift += 8)
      scaled |= ((((m_param.rgbOcclusion >> shift) & 0xFFu) * kj) >> 8) << shift;
    // The multiplication repeats the grey byte in all four channels; g is at most 255, so nothing
    // carries over.
    MGLColorARGB mul(g * 0x01010101u);
    mul.AddSaturate(scaled);
    // The sums are divided by the number of rays cast, not of hits: 16 of 64 rays meeting a
    // channel of 200 sum to 3200 and give 50 at a bounce of 1. Negative and NaN results become 0.
    const auto channel = [bounce](double sum) {
      const double v = std::nearbyint(sum * bounce);
      return v > 0.0 ? uint32_t(std::min(v, 255.0)) : 0u;
    };
    const uint32_t add = channel(sumR) << 16 | channel(sumG) << 8 | channel(sumB);
    return S3DColor{mul.argb | 0xFF000000u, add};
  }

  const S3DGlobalIlluminationParameter& m_param;
  const S4DFloatVector* m_positions;
  const S4DFloatVector* m_normals;
  S3DColor* m_result;
  uint32_t m_count;
  S3DCollider* m_collider;
  S3DBakeProgressListener* m_listener;
  MSystem::SCriticalSection m_csProgress;  // the stopwatch and the listener
  MSystem::SStopWatch m_watch;
  uint32_t m_nextVertex = 0;  // under the procedure's lock
  std::atomic<uint32_t> m_handed{0};  // vertices handed out, for the listener
  std::atomic<bool> m_bAborted{false};
};

// Vertices per primitive, indexed by typeMesh, which must have been checked to lie in 0 to 5.
constexpr uint32_t kVerticesPerPrimitive[6] = {1, 1, 2, 2, 3, 3};
constexpr uint32_t kMaxBakeVertices = 0x80000000u / sizeof(S4DFloatVector);

}  // namespace

// Returns 1 for refused input or a stopped run, 3 when no rays are asked for, and otherwise the
// status of the vertex buffer's update.
int32_t S3DModelBuffer::BakeGlobalIllumination(const S3DGlobalIlluminationParameter& param, S3DCollider* collider,
                                               S3DBakeProgressListener* listener) {
  S3DVertexBufferInterface* vb = param.pVertexBuffer;
  if (!vb || !collider) return 1;
  if (param.nRaysPerVertex == 0) return 3;
  S3DVertexBufferInterface::MeshInfo info{};
  // Asked with room for 0 vertices to learn the counts; the arrays are sized from them and a
  // second call copies the data.
  if (vb->GetMeshInfoAt(info, param.iMesh, 0) != 0) return 1;
  const uint32_t count = info.countVertex;
  // No vertex buffer holds arrays past 2^31 bytes: a larger count is a lie.
  if (count == 0 || count > kMaxBakeVertices || info.typeMesh < 0 || info.typeMesh > 5) return 1;
  // Computed in 64 bits so that an overflow is seen: 3 * 0x60000000 is 0x120000000, which the test
  // below refuses instead of letting it wrap.
  const uint64_t countIndex = uint64_t(kVerticesPerPrimitive[info.typeMesh]) * info.countPrimitive;
  if (countIndex > 0xFFFFFFFFu) return 1;

  MSystem::SArray<S4DFloatVector> positions, normals;
  MSystem::SArray<S3DColor> colours, result;
  // Room for all four arrays is secured before any length is set, so lack of memory ends in an
  // error code before any ray is cast.
  if (!positions.TryReserve(count) || !normals.TryReserve(count) || !colours.TryReserve(count) ||
      !result.TryReserve(count))
    return 1;
  positions.SetLength(count);
  normals.SetLength(count);
  colours.SetLength(count);
  result.SetLength(count);
  S3DVertexBufferInterface::MeshInfo copy{};
  copy.pvVertex = positions.GetData();
  copy.pvNormal = normals.GetData();
  // The copied colours are not used in the bake; asking for them shows whether the mesh has any.
  copy.pColor = colours.GetData();
  // Without normals there is no hemisphere to cast over.
  if (vb->GetMeshInfoAt(copy, param.iMesh, count) != 0 || copy.countVertex != count || !copy.pvVertex ||
      !copy.pvNormal)
    return 1;
  // The colours are the bake's destination: without them the update is
  // refused, so no ray is cast.
  if (!copy.pColor) return 1;

  const uint32_t threads = BakeThreads();
  // Fixed seeds repeat a result reliably with one thread only. With more, which worker gets which
  // vertex depends on timing, and so do the numbers drawn for it.
  const bool fixed = g_hookThreads.load() != 0;
  const uint32_t seed = g_hookSeed.load();
  IlluminationContext contexts[MSystem::SParallelProcedure::kMaxContexts];
  void* pointers[MSystem::SParallelProcedure::kMaxContexts];
  for (uint32_t k = 0; k < threads; ++k) {
    if (fixed)
      contexts[k].generator.SetSeed(seed + k);
    else
      contexts[k].generator.Randomize();
    pointers[k] = &contexts[k];
  }
  IlluminationJob job(param, positions.GetData(), normals.GetData(), result.GetData(), count, collider, listener);
  job.Execute(pointers, threads);
  if (job.Aborted()) return 1;
  if (listener) listener->OnBakeProgress(count, count);
  // The vertex buffer is written here for the first time, so a stopped bake leaves it as it was.
  // Only the colour array is passed.
  return vb->UpdateIndexedPrimitiveList(param.iMesh, 0, uint32_t(countIndex), count, nullptr, nullptr, nullptr,
                                        result.GetData(), nullptr);
}

}  // namespace MirelGL
