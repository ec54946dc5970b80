// Hostile use of the render context, its proxy and the device-buffer chain:
// casts between the two bases, deletion through either base, unbalanced
// transformation stacks, proxies chained into cycles, long chains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace {

class ViewContext : public S3DRenderParameterContext {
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
  int32_t FillClearTarget(uint32_t, uint64_t) override { return 0; }
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t FillPolygon(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return 0; }
  int32_t DrawImage(const MGLPaintParam&, MGLImageObject*, const MGLImageRect*) override { return 0; }
  int32_t Flush() override { return 0; }
  int32_t Finish() override { return 0; }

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
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector{7, 0, 0});
  // Pops on an empty stack fail and leave the transformation alone.
  for (int i = 0; i < 3; ++i) EXPECT_NE(rc.PopTransformation(), 0);
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = 0;
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.x, 7.0);
  constexpr int kDepth = 100000;
  int pushed = 0;
  while (pushed < kDepth && rc.PushTransformation() == 0) ++pushed;
  EXPECT_GT(pushed, 0);
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector{8, 0, 0});
  for (int i = 0; i < pushed; ++i) ASSERT_EQ(rc.PopTransformation(), 0) << i;
  EXPECT_NE(rc.PopTransformation(), 0);
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.x, 7.0);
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
  delete head;  // iteratively, the whole chain
}

}  // namespace
}  // namespace MirelGL
