// Hostile uses of the proxy and hybrid render contexts: inner contexts that
// the contexts owned on the way would delete, swaps onto the secondary.
#include "common/mirelgl/render3d/s3d_hybrid_render_context.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "support/heap_balance.h"
#include "tests/support/drawless_context.h"


namespace s3d_hybrid_render_context_attack_test {
using namespace MirelGL;

// Tells when it is deleted.
class WatchedContext : public test_support::DrawlessParameterContext {
 public:
  explicit WatchedContext(bool* deleted) : m_pDeleted(deleted) {}
  ~WatchedContext() override { *m_pDeleted = true; }
  int32_t DrawMesh(const S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t, const MGLPaintParam&,
                   MGLImageObject*, const MGLImageRect*) override {
    return 0;
  }

 private:
  bool* m_pDeleted;
};

class HybridOwnershipAttack : public HeapBalancedTest {};

// A proxy owning a hybrid is handed what the hybrid's secondary holds: the
// swap would delete the hybrid and with it the new inner context.
TEST_F(HybridOwnershipAttack, ProxyRefusesWhatItsHybridsSecondaryOwns) {
  struct Case {
    const char* name;
    bool secondaryIsProxy;  // the watched context sits inside a proxy secondary
  };
  const Case cases[] = {{"the secondary itself", false}, {"inside a proxy secondary", true}};
  for (const Case& c : cases) {
    bool deleted = false;
    auto* watched = new WatchedContext(&deleted);
    S3DRenderContextInterface* secondary =
        c.secondaryIsProxy ? static_cast<S3DRenderContextInterface*>(new S3DRenderContext(watched, true)) : watched;
    bool primaryDeleted = false;
    auto* hybrid = new S3DHybridRenderContext(new WatchedContext(&primaryDeleted), secondary);
    {
      S3DRenderContext proxy(hybrid, true);
      EXPECT_EQ(proxy.SetRenderContext(watched, false), 3) << c.name;
      EXPECT_FALSE(deleted) << c.name;
      EXPECT_FALSE(primaryDeleted) << c.name;
      EXPECT_EQ(proxy.GetRenderContext(), hybrid) << c.name;
      if (!deleted) { EXPECT_EQ(proxy.FillClearTarget(0, 0), 0) << c.name; }
    }
    EXPECT_TRUE(deleted) << c.name;
    EXPECT_TRUE(primaryDeleted) << c.name;
  }
}

// A hybrid given its own secondary (or what the secondary owns) as primary
// would route both roles to one context and delete it twice.
TEST_F(HybridOwnershipAttack, HybridRefusesItsSecondaryAsPrimary) {
  for (bool owned : {true, false}) {
    for (bool secondaryIsProxy : {false, true}) {
      bool deleted = false;
      auto* watched = new WatchedContext(&deleted);
      S3DRenderContextInterface* secondary =
          secondaryIsProxy ? static_cast<S3DRenderContextInterface*>(new S3DRenderContext(watched, true)) : watched;
      bool primaryDeleted = false;
      auto* primary = new WatchedContext(&primaryDeleted);
      {
        S3DHybridRenderContext hybrid(primary, secondary);
        EXPECT_EQ(hybrid.SetRenderContext(watched, owned), 3) << owned << secondaryIsProxy;
        EXPECT_EQ(hybrid.GetRenderContext(), primary) << owned << secondaryIsProxy;
        EXPECT_FALSE(primaryDeleted) << owned << secondaryIsProxy;
        if (secondaryIsProxy) {
          EXPECT_EQ(hybrid.SetRenderContext(secondary, owned), 3) << owned;
        }
      }
      EXPECT_TRUE(deleted);
      EXPECT_TRUE(primaryDeleted);
    }
  }
}

// A context that counts the rectangles it paints and may refuse 3D passes.
class CountingContext : public WatchedContext {
 public:
  CountingContext(bool* deleted, int32_t beginAnswer) : WatchedContext(deleted), m_beginAnswer(beginAnswer) {}
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override {
    ++rectangles;
    return 0;
  }
  int32_t Begin3DRenderer(uint64_t) override { return m_beginAnswer; }
  int32_t End3DRenderer(uint64_t) override { return 0; }
  int32_t Finish() override {
    ++finishes;
    return 0;
  }
  int rectangles = 0, finishes = 0;

 private:
  int32_t m_beginAnswer;
};

// The primary refuses the 3D pass: the targets go back to the secondary,
// which keeps painting them, and no pass is left open.
TEST_F(HybridOwnershipAttack, ARefusedPassLeavesTheTargetsWithTheSecondary) {
  std::unique_ptr<MGLImage> memory(new MGLImage);
  ASSERT_EQ(memory->CreateImage(8, 8, formatARGB, 32, 0), 0);
  for (int32_t refusal : {1, 3}) {
    bool primaryDeleted = false, secondaryDeleted = false;
    auto* primary = new CountingContext(&primaryDeleted, refusal);
    auto* secondary = new CountingContext(&secondaryDeleted, 0);
    {
      S3DHybridRenderContext hybrid(primary, secondary);
      ASSERT_EQ(hybrid.AttachTargetImage(memory.get(), nullptr, nullptr), 0);
      EXPECT_EQ(hybrid.Begin3DRenderer(0), refusal);
      EXPECT_FALSE(hybrid.IsIn3DPass()) << refusal;
      EXPECT_EQ(hybrid.FillRectangle(0, 0, 2, 2, 0xFFFFFFFFu, 0, 0), 0);
      EXPECT_EQ(secondary->rectangles, 1) << refusal;
      EXPECT_EQ(primary->rectangles, 0) << refusal;
      EXPECT_EQ(secondary->GetTargetImage(), memory.get()) << refusal;
      hybrid.DetachTargetImage();
    }
    EXPECT_TRUE(primaryDeleted && secondaryDeleted);
  }
}

// A new target that moves the painting to the other context: the one that
// painted the old target finishes and lets it go, so nothing it still holds
// is drawn later into whichever target it is given next.
TEST_F(HybridOwnershipAttack, ANewTargetOnTheOtherContextLetsTheOldOneGo) {
  std::unique_ptr<MGLImage> memory(new MGLImage), device(new MGLImage);
  ASSERT_EQ(memory->CreateImage(8, 8, formatARGB, 32, 0), 0);
  ASSERT_EQ(device->CreateImage(8, 8, formatARGB, 32, MGLImageObject::bufferOnDeviceOnly), 0);
  for (bool deviceFirst : {true, false}) {
    bool primaryDeleted = false, secondaryDeleted = false;
    auto* primary = new CountingContext(&primaryDeleted, 0);
    auto* secondary = new CountingContext(&secondaryDeleted, 0);
    S3DHybridRenderContext hybrid(primary, secondary);
    MGLImageObject* first = deviceFirst ? device.get() : memory.get();
    MGLImageObject* second = deviceFirst ? memory.get() : device.get();
    CountingContext* oldPainter = deviceFirst ? primary : secondary;
    CountingContext* newPainter = deviceFirst ? secondary : primary;
    hybrid.AttachTargetImage(first, nullptr, nullptr);
    EXPECT_NE(oldPainter->GetTargetImage(), nullptr);
    hybrid.AttachTargetImage(second, nullptr, nullptr);
    EXPECT_EQ(oldPainter->GetTargetImage(), nullptr) << deviceFirst;
    EXPECT_EQ(oldPainter->finishes, 1) << deviceFirst;
    EXPECT_NE(newPainter->GetTargetImage(), nullptr) << deviceFirst;
    // The same route again changes nothing on the other side.
    hybrid.AttachTargetImage(second, nullptr, nullptr);
    EXPECT_EQ(oldPainter->finishes, 1) << deviceFirst;
    EXPECT_EQ(newPainter->finishes, 0) << deviceFirst;
    hybrid.DetachTargetImage();
  }
}

// Thousands of proxies built one over the other: calls, class queries, a
// swap of the whole chain and its deletion go through; swaps that would
// close it or take a context it owns are refused.
TEST_F(HybridOwnershipAttack, ThousandsOfNestedProxies) {
  bool deleted = false;
  S3DRenderContextInterface* chain = new WatchedContext(&deleted);
  S3DRenderContextInterface* innermost = chain;
  for (int i = 0; i < 5000; ++i) chain = new S3DRenderContext(chain, true);
  auto* top = static_cast<S3DRenderContext*>(chain);
  EXPECT_EQ(top->FillClearTarget(0, 0), 0);
  EXPECT_TRUE(top->IsKindOf(&S3DRenderParameterContext::m_RuntimeClass));
  EXPECT_EQ(top->DynamicCast(&S3DRenderParameterContext::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MGLPaintContextInterface*>(innermost)));
  S3DRenderContext outer;
  EXPECT_EQ(outer.SetRenderContext(top, false), 3);  // deeper than any chain is followed
  EXPECT_EQ(top->SetRenderContext(innermost, false), 3);  // owned far down the chain
  EXPECT_FALSE(deleted);
  // A fresh context replaces the whole chain, deleting it.
  bool freshDeleted = false;
  EXPECT_EQ(top->SetRenderContext(new WatchedContext(&freshDeleted), true), 0);
  EXPECT_TRUE(deleted);
  delete top;
  EXPECT_TRUE(freshDeleted);
}


// An attached image its owner deletes: the proxy and the hybrid forget it
// as the device does (they answered the freed image, and a hybrid's 3D
// pass handed it to the primary), the other image still attached.
TEST_F(HybridOwnershipAttack, AnAttachedImageDeletedIsForgotten) {
  for (bool depthGoes : {false, true}) {
    for (bool hybridContext : {false, true}) {
      auto target = std::make_unique<MGLImage>();
      auto depth = std::make_unique<MGLImage>();
      ASSERT_EQ(target->CreateImage(8, 8, formatARGB, 32, 0), 0);
      ASSERT_EQ(depth->CreateImage(8, 8, formatARGB, 32, 0), 0);
      bool primaryDeleted = false, secondaryDeleted = false;
      std::unique_ptr<S3DRenderContext> context;
      if (hybridContext)
        context = std::make_unique<S3DHybridRenderContext>(new CountingContext(&primaryDeleted, 0),
                                                           new CountingContext(&secondaryDeleted, 0));
      else
        context = std::make_unique<S3DRenderContext>(new CountingContext(&primaryDeleted, 0), true);
      ASSERT_EQ(context->AttachTargetImage(target.get(), depth.get(), nullptr), 0);
      MGLImageObject* kept = depthGoes ? target.get() : depth.get();
      (depthGoes ? depth : target).reset();
      EXPECT_EQ(context->GetTargetImage(), depthGoes ? kept : nullptr) << depthGoes << hybridContext;
      EXPECT_EQ(context->GetTargetZBuffer(), depthGoes ? nullptr : kept) << depthGoes << hybridContext;
      EXPECT_EQ(context->Begin3DRenderer(0), 0);
      EXPECT_EQ(context->End3DRenderer(0), 0);
      EXPECT_EQ(context->GetTargetImage(), depthGoes ? kept : nullptr) << depthGoes << hybridContext;
      EXPECT_EQ(context->DetachTargetImage(), 0);
      context.reset();
      EXPECT_TRUE(primaryDeleted);
      EXPECT_EQ(secondaryDeleted, hybridContext);
    }
  }
}

}  // namespace
