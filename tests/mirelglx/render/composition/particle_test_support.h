// Test parts of the particle items: a render target that records what it is
// handed, an item that is one, and a floor collider.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"

namespace particle_test {

using namespace MirelGL;

// Stands in for the two things particles meet outside their own simulation: the target they are
// drawn to and the surface they hit. The recording target copies the arrays of a draw call into
// vectors, so a test can read them after the caller's memory is gone, and answers queries from
// public fields set beforehand. TargetItem joins that recording to a composition item that
// runtime-class casts can find, and the collider computes its hits from a plane.
class RecordingTarget : public S3DParticleRenderTarget {
 public:
  bool instance = false;
  bool hasDuration = false;
  double duration = 0.0;
  int32_t frameCount = 1;
  S3DMatrix inverse;
  S3DVector inversePosition;
  int calls = 0;
  int durationQuestions = 0;
  uint32_t count = 0;
  std::vector<float> positions, sizes, orientations, aspects, matrices;
  bool hadOrientations = false, hadAspects = false;
  std::vector<int32_t> frames;
  std::vector<S3DColor> colors;
  std::vector<Trail> trails;

  // Writes seconds even when it answers false, so the caller's variable is never left unset.
  bool GetAnimationDuration(double& seconds) override {
    ++durationQuestions;
    seconds = hasDuration ? duration : 0.0;
    return hasDuration;
  }
  int32_t GetFrameCount() override { return frameCount; }
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix = inverse;
    position = inversePosition;
  }
  void AddBillboards(uint32_t n, const float* p, const int32_t* f, const S3DColor* c, const float* s, const float* o,
                     const float* a) override {
    // A new call replaces the arrays it fills instead of appending, so only the last batch can be
    // read; trails and matrices keep what an earlier AddInstances left.
    ++calls;
    count = n;
    positions.assign(p, p + 4 * n);
    frames.assign(f, f + n);
    colors.assign(c, c + n);
    sizes.assign(s, s + n);
    hadOrientations = o != nullptr;
    hadAspects = a != nullptr;
    // A null array becomes an empty range (p to p), which clears the values of an earlier call;
    // the had flags tell a null array from a batch of zero.
    orientations.assign(o ? o : p, o ? o + 4 * n : p);
    aspects.assign(a ? a : s, a ? a + n : s);
  }
  bool IsInstanceTarget() override { return instance; }
  void AddInstances(uint32_t n, const float* p, const Trail* t, const int32_t* f, const S3DColor* c,
                    const float* m) override {
    ++calls;
    count = n;
    trails.assign(t, t + n);
    uint32_t points = 0;
    // The number of points is not passed, so it is taken from the furthest trail end: trails of
    // first 0, count 3 and first 3, count 2 give max(3, 5) = 5 points, hence 20 floats.
    for (uint32_t i = 0; i < n; ++i) points = std::max(points, t[i].firstPoint + t[i].pointCount);
    positions.assign(p, p + 4 * points);
    frames.assign(f, f + n);
    colors.assign(c, c + n);
    matrices.assign(m, m + 12 * n);
  }
  // Positions are four floats apart and the fourth is skipped: i = 2 reads elements 8, 9 and 10.
  // After AddInstances the index counts trail points, not instances.
  S3DVector Position(uint32_t i) const { return S3DVector{positions[4 * i], positions[4 * i + 1], positions[4 * i + 2]}; }
  // The multiply colour keeps alpha in its top byte, so 0x80FFFFFF gives 128.
  uint32_t Alpha(uint32_t i) const { return colors[i].rgbMul >> 24; }
};

// A render target that is an item of the composition.
class TargetItem : public S3DSceneComposer::ItemBasicSerializer, public RecordingTarget {
 public:
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;
  // The chain names only the item base; the render target side is therefore added by hand in
  // IsKindOf and DynamicCast, which must agree.
  static inline ZSLRuntimeClass m_RuntimeClass = {"ParticleTargetItem",
                                                  &S3DSceneComposer::ItemBasicSerializer::m_RuntimeClass, nullptr};
  TargetItem() : ItemBasicSerializer(u"target_item", &S3DSceneComposer::ItemCommonSerializer::kItemChain) {}
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
  const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override {
    return rc == &S3DParticleRenderTarget::m_RuntimeClass || ItemBasicSerializer::IsKindOf(rc);
  }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    // The inner cast selects the ZSLObject of the render target base, whose address can differ
    // from that of the item base in this object.
    if (rc == &S3DParticleRenderTarget::m_RuntimeClass)
      return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
    return ItemBasicSerializer::DynamicCast(rc);
  }
};

// The plane y = height, hit from above: the crossing point and the normal
// (0, normalLength, 0) (not unit, so the callers' normalising shows).
class FloorCollider : public S3DCollider {
 public:
  double height = 0.0;
  float normalLength = 2.0f;
  int segments = 0;
  bool GetBoundingSphere(S3DVector&, double&) override { return false; }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsSegmentCrossing(const S3DVector& a, const S3DVector& b, float, S3DColliderHitInfo& info) override {
    ++segments;
    // The start must lie strictly above the plane and the end on or below it, so a segment that
    // starts on the plane or rises through it misses. This also keeps the divisor below positive.
    if (!(a.y > height && b.y <= height)) return false;
    // The fraction of the way from a to b: from y = 3 to y = -1 with height 0, k = 3 / 4 = 0.75.
    const double k = (a.y - height) / (a.y - b.y);
    info.ptHit = S3DFloatVector{static_cast<float>(a.x + (b.x - a.x) * k), static_cast<float>(height),
                                static_cast<float>(a.z + (b.z - a.z) * k)};
    info.vNormal = S3DFloatVector{0.0f, normalLength, 0.0f};
    return true;
  }
};

}  // namespace particle_test
