// Hostile use of the render context, its proxy and the device-buffer chain:
// casts between the two bases, deletion through either base, unbalanced
// transformation stacks, proxies chained into cycles, long chains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "support/heap_balance.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_render_context_attack_test {

class ViewContext : public test_support::DrawlessParameterContext {
 public:
  explicit ViewContext(int* deleted = nullptr) : m_pDeleted(deleted) {
    const float screen[3] = {320.0f, 240.0f, 512.0f};
    SetProjectionScreen(screen, 1.0, 1.0);
  }
  ~ViewContext() override {
    if (m_pDeleted) ++*m_pDeleted;
  }
  int32_t GetViewPort(MGLImageRect* rect) override {
    if (rect) *rect = MGLImageRect(0, 0, 640, 480);
    return 0;
  }

 private:
  int* m_pDeleted;
};

using S3DRenderContextAttack = HeapBalancedTest;

// Every way back from a sub-object reaches the same context, and deleting
// through either base runs the whole destructor.
TEST_F(S3DRenderContextAttack, CastsRoundTripAndDeletionThroughEitherBase) {
  for (int route = 0; route < 4; ++route) {
    int deleted = 0;
    auto* rc = new ViewContext(&deleted);
    ASSERT_EQ(rc->PushTransformation(), 0);  // something for the destructor to free
    S3DRenderBufferInterface* buffer = rc;
    MGLPaintContextInterface* paint = rc;
    ZSLObject* asBuffer = buffer;
    ZSLObject* asPaint = paint;
    EXPECT_EQ(zsl_cast<S3DRenderContextInterface>(asBuffer), rc);
    EXPECT_EQ(zsl_cast<S3DRenderContextInterface>(asPaint), rc);
    EXPECT_EQ(zsl_cast<S3DRenderBufferInterface>(asPaint), buffer);
    EXPECT_EQ(zsl_cast<MGLPaintContextInterface>(asBuffer), paint);
    EXPECT_TRUE(asBuffer->IsKindOf(&S3DRenderParameterContext::m_RuntimeClass));
    EXPECT_EQ(S3DRenderContextInterface::FromCast(asBuffer->DynamicCast(&S3DRenderParameterContext::m_RuntimeClass)),
              rc);
    // Classes it is not: null from both sub-objects.
    EXPECT_EQ(asBuffer->DynamicCast(&S3DRenderContext::m_RuntimeClass), nullptr);
    EXPECT_EQ(zsl_cast<S3DVertexDeviceBufferInterface>(asPaint), nullptr);
    switch (route) {
      case 0: delete buffer; break;
      case 1: delete paint; break;
      case 2: delete asBuffer; break;
      default: delete asPaint; break;
    }
    EXPECT_EQ(deleted, 1) << route;
  }
}

TEST_F(S3DRenderContextAttack, UnbalancedAndDeepTransformationStacks) {
  ViewContext rc;
  // The matrix transformation of an empty stack becomes its bottom entry.
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector{7, 0, 0});
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = 0;
  constexpr int kDepth = 100000;
  int pushed = 0;
  while (pushed < kDepth && rc.PushTransformation() == 0) ++pushed;
  EXPECT_GT(pushed, 0);
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector{8, 0, 0});
  for (int i = 0; i < pushed; ++i) ASSERT_EQ(rc.PopTransformation(), 0) << i;
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.x, 7.0);
  // The bottom entry goes with one more pop; pops past it fail and leave
  // the identity.
  EXPECT_EQ(rc.PopTransformation(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NE(rc.PopTransformation(), 0);
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.x, 0.0);
  // A reset in the middle drops everything saved; pops fail afterwards.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(rc.PushTransformation(), 0);
  EXPECT_EQ(rc.ResetTransformation(), 0);
  EXPECT_NE(rc.PopTransformation(), 0);
}

// Proxies that would lead back to themselves are refused: otherwise every
// call recurses without end and an owned cycle deletes itself twice.
TEST_F(S3DRenderContextAttack, ProxyCyclesAreRefused) {
  auto* b = new S3DRenderContext;
  S3DRenderContext a(b, true);
  EXPECT_EQ(b->SetRenderContext(&a, false), 3);
  EXPECT_EQ(b->GetRenderContext(), nullptr);
  auto* c = new S3DRenderContext;
  ASSERT_EQ(b->SetRenderContext(c, true), 0);
  EXPECT_EQ(c->SetRenderContext(&a, false), 3);
  EXPECT_EQ(c->SetRenderContext(b, true), 3);
  EXPECT_EQ(c->SetRenderContext(c, true), 3);
  EXPECT_EQ(c->GetRenderContext(), nullptr);
  // The chain still answers: no inner context at its end.
  EXPECT_EQ(a.Flush(), 3);
  S2DVector out;
  EXPECT_FALSE(a.GetProjectedPosition(out, S3DVector{0, 0, 512}));
  int deleted = 0;
  ASSERT_EQ(c->SetRenderContext(new ViewContext(&deleted), true), 0);
  EXPECT_EQ(a.Flush(), 0);
  EXPECT_TRUE(a.GetProjectedPosition(out, S3DVector{0, 0, 512}));
}

// A context that lives inside the owned chain being let go would be deleted
// with it and left dangling: refused, the old chain kept.
TEST_F(S3DRenderContextAttack, ProxyRefusesAContextItsOldChainWouldDelete) {
  int deleted = 0;
  auto* inner = new ViewContext(&deleted);
  auto* middle = new S3DRenderContext(inner, true);
  S3DRenderContext outer(middle, true);
  EXPECT_EQ(outer.SetRenderContext(inner, true), 3);
  EXPECT_EQ(outer.GetRenderContext(), middle);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(outer.Flush(), 0);
  // Taken out of the middle first, it may move up.
  ASSERT_EQ(middle->SetRenderContext(nullptr, false), 0);
  EXPECT_EQ(deleted, 1);  // the middle owned it
  auto* fresh = new ViewContext(&deleted);
  ASSERT_EQ(outer.SetRenderContext(fresh, true), 0);
  EXPECT_EQ(outer.GetRenderContext(), fresh);
  // Setting the same inner context again keeps it alive.
  ASSERT_EQ(outer.SetRenderContext(fresh, true), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(outer.Flush(), 0);
}

TEST_F(S3DRenderContextAttack, ProxySwapsAndDropsItsInnerContext) {
  int deleted = 0;
  S3DRenderContext proxy(new ViewContext(&deleted), true);
  ViewContext kept;
  ASSERT_EQ(proxy.SetRenderContext(&kept, false), 0);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(proxy.PushTransformation(), 0);
  ASSERT_EQ(proxy.SetRenderContext(nullptr, true), 0);
  EXPECT_FALSE(proxy.IsDeviceOwned());
  EXPECT_EQ(proxy.PopTransformation(), 3);
  EXPECT_EQ(kept.PopTransformation(), 0);  // the push stayed with the inner context
  // A proxy seen as a ZSLObject through its render-buffer side casts back.
  ZSLObject* object = static_cast<S3DRenderBufferInterface*>(&proxy);
  S3DRenderContextInterface* back = zsl_cast<S3DRenderContextInterface>(object);
  EXPECT_EQ(back, &proxy);
  EXPECT_TRUE(object->IsKindOf(&S3DRenderContext::m_RuntimeClass));
}

// A device-buffer node that counts what reaches it and passes it on.
class CountingNode : public S3DVertexDeviceBufferInterface {
 public:
  explicit CountingNode(int* flushes) : m_pFlushes(flushes) {}
  void OnFlush(S3DVertexBufferInterface* vb) override {
    ++*m_pFlushes;
    S3DVertexDeviceBufferInterface::OnFlush(vb);
  }

 private:
  int* m_pFlushes;
};

TEST_F(S3DRenderContextAttack, DeviceBufferChainsLongAndCyclic) {
  int flushes = 0;
  auto* head = new CountingNode(&flushes);
  S3DVertexDeviceBufferInterface* tail = head;
  constexpr int kLength = 100000;
  for (int i = 1; i < kLength; ++i) {
    auto* node = new CountingNode(&flushes);
    ASSERT_TRUE(tail->SetNext(node));
    tail = node;
  }
  EXPECT_FALSE(tail->SetNext(head));  // a cycle through the whole chain
  EXPECT_FALSE(head->SetNext(head));
  EXPECT_EQ(tail->GetNext(), nullptr);
  head->OnFlush(nullptr);
  EXPECT_EQ(flushes, kLength);
  // Nodes that only pass notifications on, behind the counting ones.
  for (int i = 0; i < kLength; ++i) {
    auto* node = new S3DVertexDeviceBufferInterface(uint32_t(i));
    ASSERT_TRUE(tail->SetNext(node));
    tail = node;
  }
  head->OnUpdatePrimitive(nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  head->OnClearBuffer(nullptr);
  delete head;  // iteratively, the whole chain
}

// A node that takes the node after it out of the chain and deletes it
// while a notification passes.
class UnlinkingNode : public S3DVertexDeviceBufferInterface {
 public:
  void OnFlush(S3DVertexBufferInterface* vb) override {
    delete DetachNext();
    S3DVertexDeviceBufferInterface::OnFlush(vb);
  }
};

TEST_F(S3DRenderContextAttack, NodesLeaveTheChainDuringANotification) {
  int flushes = 0;
  auto* head = new UnlinkingNode;
  auto* doomed = new CountingNode(&flushes);
  auto* last = new CountingNode(&flushes);
  ASSERT_TRUE(head->SetNext(doomed));
  ASSERT_TRUE(doomed->SetNext(last));
  head->OnFlush(nullptr);
  EXPECT_EQ(flushes, 1);  // only the last one was left to tell
  EXPECT_EQ(head->GetNext(), last);
  // Unlinked by hand before deletion, a middle node takes nothing with it.
  auto* middle = new CountingNode(&flushes);
  ASSERT_TRUE(middle->SetNext(head->GetNext()));
  ASSERT_TRUE(head->SetNext(middle));
  S3DVertexDeviceBufferInterface* out = head->DetachNext();
  EXPECT_EQ(out, middle);
  EXPECT_EQ(out->GetNext(), nullptr);
  delete out;
  EXPECT_EQ(head->GetNext(), last);
  delete head;
}


bool MatrixFinite(const S3DMatrix& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(m.m[i][j])) return false;
  return true;
}

// Cameras that cannot aim keep a usable matrix: eye on the target, up along
// the view, coordinates far apart.
TEST(S3DRenderContextCameraAttack, DegenerateCamerasKeepAFiniteMatrix) {
  struct Case {
    S3DVector target, eye, up;
  };
  const double big = 1e200;
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}, {0, -1, 0}},
      {{0, 0, 5}, {0, 0, 0}, {0, 0, 1}},
      {{0, 0, 5}, {0, 0, 0}, {0, 0, 0}},
      {{big, 0, big}, {-big, 0, -big}, {0, -1, 0}},
      {{0, big, 0}, {0, -big, 0}, {0, 0, 1}},
      {{1e-300, 0, 0}, {0, 0, 0}, {0, -1, 0}},
  };
  for (const Case& k : cases) {
    ViewContext rc;
    rc.SetCameraAngleVector(k.target, k.eye, k.up);
    S3DMatrix m;
    S3DVector v;
    rc.GetCamera(m, v);
    EXPECT_TRUE(MatrixFinite(m)) << k.target.x << " " << k.eye.x;
    // A rotation: rows of unit length.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2], 1.0, 1e-9) << i;
    rc.SetCameraAngle(k.target, k.eye, 30.0);
    rc.GetCamera(m, v);
    EXPECT_TRUE(MatrixFinite(m));
  }
}

TEST(S3DRenderContextCameraAttack, ProjectionsAtAndBehindTheEyeAndDegenerateScreens) {
  ViewContext rc;
  S2DVector out{-7, -7};
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{0, 0, 0}));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{0, 0, -1e-300}));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{1, 1, -5}));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{0, 0, 1e-320}, 1e300));  // denormal depth
  EXPECT_EQ(out.x, -7.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{nan, 0, 512}));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{0, 0, inf}));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{0, 0, 512}, nan));
  EXPECT_EQ(out.x, -7.0);
  // Screens with a NaN distance, zero or NaN aspect, zero or NaN z scale.
  const float screens[][3] = {{320, 240, float(nan)}, {320, 240, 512}, {float(inf), 240, 512}};
  const double zScales[] = {1.0, 0.0, nan};
  const double aspects[] = {1.0, 0.0, nan, -1.0};
  for (const auto& screen : screens)
    for (double z : zScales)
      for (double a : aspects) {
        rc.SetProjectionScreen(screen, z, a);
        S2DVector p{-7, -7};
        if (rc.GetProjectedPosition(p, S3DVector{10, 10, 512})) {
          EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        } else {
          EXPECT_EQ(p.x, -7.0);
        }
        (void)rc.IsSphereIntoView(S3DVector{0, 0, 512}, 10);
        (void)rc.IsSphereIntoView(S3DVector{0, 0, 512}, nan);
        (void)rc.IsSphereIntoView(S3DVector{0, 0, 512}, -inf);
      }
}

TEST(S3DRenderContextCameraAttack, SpheresWithOddRadii) {
  ViewContext rc;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Behind the camera, far off to the side.
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{0, 0, -1000}, 10));
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{0, 0, -1000}, 1e300));
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{0, 0, -1000}, inf));
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{0, 0, -1000}, nan));
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{0, 0, -1000}, -10));
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{0, 0, -1000}, -inf));
  // A singular model transformation (all scaled to nothing).
  rc.SetMatrixTransformation(S3DMatrix(0.0, 0.0, 0.0), S3DVector{0, 0, 512});
  (void)rc.IsSphereIntoView(S3DVector{0, 0, 0}, 1);
  S2DVector out;
  EXPECT_TRUE(rc.GetProjectedPosition(out, S3DVector{100, 100, 100}));
  EXPECT_EQ(out.x, 320.0);
}

TEST(S3DRenderContextCameraAttack, ShadowMapsWithZeroSizesAndOddValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  S3DLightEntry light;
  light.typeLight = lightTypePoint | lightShadowMapping;
  light.vecPosition = {0, 100, 0, 0};
  ViewContext rc;
  S3DRenderContextInterface::ShadowMapInfo info;
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(0, 0), 512, 0, 1, 1, 1000, 0, 0, 0, 0), 0);
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(-5, -5), 512, 0, 1, 1, 1000, 0, 0, 0, 0), 0);
  // Error gaps that are no number would make every depth compare fail.
  for (double gap : {nan, 1e6, std::numeric_limits<double>::infinity()}) {
    ViewContext fresh;
    fresh.SetZClipRange(3, 4);
    EXPECT_EQ(info.SetShadowMappingInfo(&fresh, light, S3DVector{}, MGLSize(64, 64), 512, 0, 1, 1, 1000, gap, 0, 0,
                                        0),
              1)
        << gap;
    EXPECT_EQ(info.zPersFar, 0.0f);
    EXPECT_EQ(fresh.GetZClipMax(), 4.0);
    EXPECT_EQ(info.SetShadowMappingInfo(&fresh, light, S3DVector{}, MGLSize(64, 64), 512, 0, 1, 1, 1000, 0, gap, 0,
                                        0),
              1)
        << gap;
    EXPECT_EQ(fresh.GetZClipMax(), 4.0);
  }
  // Non-finite tilt and turn.
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(64, 64), 512, 0, 1, 1, 1000, 0, 0, nan, 0), 1);
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(64, 64), 512, 0, 1, 1, 1000, 0, 0, 0, nan), 1);
  // A zero far distance and near = far.
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(64, 64), 512, 0, 1, 0, 0, 0, 0, 0, 0), 0);
  S3DMatrix m;
  info.GetCameraMatrix(m);
  EXPECT_TRUE(MatrixFinite(m));
  S3DRenderContextInterface::ShadowMapInfo empty;
  empty.GetCameraMatrix(m);  // all-zero axes: a singular matrix
  (void)m;
}


// What a node passes on is what the next one gets, also when its own call
// tells another chain on the way.
class RelayNode : public S3DVertexDeviceBufferInterface {
 public:
  S3DVertexBufferInterface* passAs = nullptr;
  S3DVertexDeviceBufferInterface* other = nullptr;
  S3DVertexBufferInterface* seen = nullptr;
  int calls = 0;
  void OnClearBuffer(S3DVertexBufferInterface* vb) override {
    ++calls;
    seen = vb;
    if (other) other->OnClearBuffer(nullptr);
    S3DVertexDeviceBufferInterface::OnClearBuffer(passAs ? passAs : vb);
  }
};

TEST_F(S3DRenderContextAttack, NotificationsCarryWhatEachNodePasses) {
  auto* first = new RelayNode;
  auto* second = new RelayNode;
  auto* third = new RelayNode;
  auto* side = new RelayNode;
  auto* sideNext = new RelayNode;
  ASSERT_TRUE(first->SetNext(second));
  ASSERT_TRUE(second->SetNext(third));
  ASSERT_TRUE(side->SetNext(sideNext));
  auto* marker = reinterpret_cast<S3DVertexBufferInterface*>(first);  // compared only
  second->passAs = marker;
  second->other = side;
  first->OnClearBuffer(nullptr);
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(third->calls, 1);
  EXPECT_EQ(third->seen, marker);
  EXPECT_EQ(side->calls, 1);
  EXPECT_EQ(sideNext->calls, 1);
  EXPECT_EQ(sideNext->seen, nullptr);
  delete first;
  delete side;
}

}  // namespace
}  // namespace MirelGL
