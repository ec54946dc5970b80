// The render context proxy: image objects and vertex buffers handed to the
// inner context, the targets it reports, the kinds it makes, its casts and
// the swap to a render device's own renderer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/window/mgl_render_polygon.h"
#include "support/debug_capture.h"
#include "tests/support/drawless_context.h"


namespace s3d_render_context_proxy_test {
using namespace MirelGL;

// Notes what reaches it; reports a chosen target while set.
class RecordingInner : public test_support::DrawlessParameterContext {
 public:
  // The flag belongs to the test and must outlive this object, since the destructor writes through
  // it; null means nobody wants to hear of the deletion.
  explicit RecordingInner(bool* deleted = nullptr) : m_pDeleted(deleted) {}
  ~RecordingInner() override {
    if (m_pDeleted) *m_pDeleted = true;
  }
  // While reportTarget is set, the chosen pointer is the answer even when it is null. Otherwise
  // the base class answers with whatever was attached.
  MGLImageObject* GetTargetImage() override {
    return reportTarget ? reportedTarget : S3DRenderParameterContext::GetTargetImage();
  }
  MGLImageObject* GetTargetZBuffer() override {
    return reportTarget ? reportedZBuffer : S3DRenderParameterContext::GetTargetZBuffer();
  }
  // The pointers are noted before the base class sees them, so the tests read exactly what the
  // proxy handed over, whatever the base then returns.
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override {
    attachedTarget = target;
    attachedZBuffer = zbuffer;
    ++attaches;
    return S3DRenderParameterContext::AttachTargetImage(target, zbuffer, view);
  }
  // This always succeeds, so a nonzero result from the proxy's DrawImage must come from the proxy
  // itself.
  int32_t DrawImage(const MGLPaintParam&, MGLImageObject* image, const MGLImageRect*) override {
    drawnImage = image;
    ++draws;
    return 0;
  }
  int32_t DrawMesh(const S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t, const MGLPaintParam&,
                   MGLImageObject* image, const MGLImageRect*) override {
    meshImage = image;
    ++meshes;
    return 0;
  }
  int32_t SetShadowMap(int32_t, MGLImageObject* depth, const ShadowMapInfo&, MGLImageObject* second) override {
    shadowDepth = depth;
    shadowSecond = second;
    return 0;
  }
  int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t) override {
    environment = image;
    return 0;
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface* vb, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    addedBuffer = vb;
    return 0;
  }
  // The device is noted even when it is refused, and null is noted like any other value.
  int32_t SetRenderDevice(S3DRenderDevice* device, uint32_t, uint32_t) override {
    askedDevice = device;
    return deviceAnswer;
  }

  bool reportTarget = false;
  MGLImageObject* reportedTarget = nullptr;
  MGLImageObject* reportedZBuffer = nullptr;
  MGLImageObject* attachedTarget = nullptr;
  MGLImageObject* attachedZBuffer = nullptr;
  MGLImageObject* drawnImage = nullptr;
  MGLImageObject* meshImage = nullptr;
  MGLImageObject* shadowDepth = nullptr;
  MGLImageObject* shadowSecond = nullptr;
  MGLImageObject* environment = nullptr;
  S3DVertexBufferInterface* addedBuffer = nullptr;
  S3DRenderDevice* askedDevice = nullptr;
  // Zero accepts the device. Anything else refuses it, which is what makes the proxy turn to the
  // device for a renderer.
  int32_t deviceAnswer = 1;
  int attaches = 0, draws = 0, meshes = 0;

 private:
  bool* m_pDeleted;
};

// A render device whose renderers are recording contexts (behind a proxy,
// the type its slot gives).
class RecordingDevice : public S3DRenderDevice {
 public:
  // The returned proxy owns the recorder, so last is only a borrowed pointer, good while that
  // proxy lives. When makes is false, last keeps its old value, so a test has to clear it
  // beforehand.
  S3DRenderContext* NewRenderer() override {
    if (!makes) return nullptr;
    last = new RecordingInner;
    return new S3DRenderContext(last, true);
  }
  bool makes = true;
  RecordingInner* last = nullptr;
};

// A failed creation is reported but does not stop the test, and the returned pointer is never
// null.
std::unique_ptr<MGLImage> NewImage(int32_t w = 4, int32_t h = 4) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, formatARGB, 32, 0), 0);
  return img;
}

TEST(S3DRenderContextProxyImages, AttachedImagesComeBackAndTheDeviceGetsTheirObjects) {
  // The proxy takes ownership; the raw pointer is kept only to read the notes and is good as long
  // as the proxy holds this context.
  auto* inner = new RecordingInner;
  S3DRenderContext proxy(inner, true);
  auto a = NewImage(), z = NewImage();
  ASSERT_EQ(proxy.AttachTargetImage(a.get(), z.get(), nullptr), 0);
  // The two sides see different objects: the inner context gets the image object inside each
  // wrapper, while the proxy's own getters give back the wrappers the caller passed in.
  EXPECT_EQ(inner->attachedTarget, a->GetImageObject());
  EXPECT_EQ(inner->attachedZBuffer, z->GetImageObject());
  EXPECT_EQ(proxy.GetTargetImage(), a.get());
  EXPECT_EQ(proxy.GetTargetZBuffer(), z.get());

  // The proxy has to forget a and z first; while it remembers them it answers with them and not
  // with what the inner context reports.
  proxy.DetachTargetImage();
  auto b = NewImage();
  inner->reportTarget = true;
  // What the device reports, shown through the holders.
  struct Case {
    // The three rows are b's bare image object, which comes back inside a holder; b itself,
    // already a wrapper, which comes back unchanged; and null, which stays null and gets no
    // holder.
    MGLImageObject* reported;
    bool throughHolder;
  } cases[] = {{b->GetImageObject(), true}, {b.get(), false}, {nullptr, false}};
  for (const Case& c : cases) {
    // Target and z buffer report the same object on purpose: the two results can then differ only
    // if the proxy keeps a separate holder for each.
    inner->reportedTarget = inner->reportedZBuffer = c.reported;
    MGLImageObject* target = proxy.GetTargetImage();
    MGLImageObject* depth = proxy.GetTargetZBuffer();
    if (c.throughHolder) {
      ASSERT_NE(target, nullptr);
      EXPECT_NE(target, c.reported);
      EXPECT_NE(target, depth);
      EXPECT_EQ(target->GetImageObject(), c.reported);
      EXPECT_EQ(depth->GetImageObject(), c.reported);
      EXPECT_EQ(target->GetWidth(), 4);
    } else {
      EXPECT_EQ(target, c.reported);
      EXPECT_EQ(depth, c.reported);
    }
  }
  // The holder never owns what it shows: the image outlives the proxy's use.
  inner->reportedTarget = b->GetImageObject();
  MGLImageObject* holder = proxy.GetTargetImage();
  EXPECT_EQ(proxy.GetTargetImage(), holder);  // the same holder, re-targeted
  // The first recorder was owned by the proxy, so inner must not be used from here on. The new one
  // reports no target and has none attached, hence the null below.
  proxy.SetRenderContext(new RecordingInner, true);
  EXPECT_EQ(b->GetWidth(), 4);
  EXPECT_EQ(proxy.GetTargetImage(), nullptr);
}

TEST(S3DRenderContextProxyImages, ImagesWithoutAnImageObjectAreTraced) {
  auto* inner = new RecordingInner;
  S3DRenderContext proxy(inner, true);
  MGLImage empty;  // a wrapper over nothing: its image object is null
  auto good = NewImage();
  MGLPaintParam param;
  const S2DFloatVector dst[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  {
    DebugCapture trace;
    // An attach with nothing inside the wrappers still succeeds: each failure is traced, the inner
    // context is called once with nulls, and the proxy goes on remembering the wrapper it was
    // given.
    EXPECT_EQ(proxy.AttachTargetImage(&empty, &empty, nullptr), 0);
    EXPECT_EQ(trace.Text(),
              "failed to GetImageObject for target at S3DRenderContext::AttachTargetImage\n"
              "failed to GetImageObject for z buffer at S3DRenderContext::AttachTargetImage\n");
    EXPECT_EQ(inner->attaches, 1);
    EXPECT_EQ(inner->attachedTarget, nullptr);
    EXPECT_EQ(proxy.GetTargetImage(), &empty);
  }
  {
    DebugCapture trace;
    // DrawImage gives up with 1 before reaching the inner context, unlike DrawMesh below, which
    // traces the failure and still draws with a null image.
    EXPECT_EQ(proxy.DrawImage(param, &empty, nullptr), 1);
    EXPECT_EQ(inner->draws, 0);
    EXPECT_EQ(trace.Text(), "failed to GetImageObject at S3DRenderContext::DrawImage\n");
  }
  {
    DebugCapture trace;
    // The field starts out null, so it is preset to a real image; only then does the null found
    // afterwards prove that the call wrote it.
    inner->meshImage = good.get();
    EXPECT_EQ(proxy.DrawMesh(dst, dst, 1, 1, param, &empty, nullptr), 0);
    EXPECT_EQ(inner->meshes, 1);
    EXPECT_EQ(inner->meshImage, nullptr);
    EXPECT_EQ(trace.Text(), "failed to GetImageObjectat S3DRenderContext::DrawMesh\n");
  }
  {
    DebugCapture trace;
    EXPECT_EQ(proxy.DrawImage(param, good.get(), nullptr), 0);
    EXPECT_EQ(inner->drawnImage, good->GetImageObject());
    // A null image is a legitimate argument and is passed on silently; only a wrapper with no
    // image object inside is traced.
    EXPECT_EQ(proxy.DrawImage(param, nullptr, nullptr), 0);
    EXPECT_EQ(inner->drawnImage, nullptr);
    EXPECT_EQ(proxy.DrawMesh(dst, dst, 1, 1, param, good.get(), nullptr), 0);
    EXPECT_EQ(inner->meshImage, good->GetImageObject());
    EXPECT_EQ(trace.Text(), "");
  }
}

TEST(S3DRenderContextProxyImages, ShadowEnvironmentAndVertexBuffersAreUnwrapped) {
  auto* inner = new RecordingInner;
  S3DRenderContext proxy(inner, true);
  auto depth = NewImage(), second = NewImage(), env = NewImage();
  S3DRenderContextInterface::ShadowMapInfo info;
  EXPECT_EQ(proxy.SetShadowMap(1, depth.get(), info, second.get()), 0);
  EXPECT_EQ(inner->shadowDepth, depth->GetImageObject());
  EXPECT_EQ(inner->shadowSecond, second->GetImageObject());
  // The previous call left real images in the notes, so the null read below shows that nulls are
  // forwarded and not skipped.
  EXPECT_EQ(proxy.SetShadowMap(1, nullptr, info, nullptr), 0);
  EXPECT_EQ(inner->shadowDepth, nullptr);
  EXPECT_EQ(proxy.SetEnvironmentMappingImage(env.get(), 0), 0);
  EXPECT_EQ(inner->environment, env->GetImageObject());

  S3DVertexBuffer vb;
  // The buffer inside must exist and differ from vb itself, or the comparison after the call would
  // pass even if the proxy did no unwrapping.
  ASSERT_NE(vb.GetRenderVertexBuffer(), nullptr);
  ASSERT_NE(vb.GetRenderVertexBuffer(), &vb);
  EXPECT_EQ(proxy.AddVertexBuffer(nullptr, 0, &vb, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(inner->addedBuffer, vb.GetRenderVertexBuffer());
  EXPECT_EQ(proxy.AddVertexBuffer(nullptr, 0, nullptr, 0, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(inner->addedBuffer, nullptr);
}

TEST(S3DRenderContextProxyKinds, KindsAndCastsReachTheInnerContext) {
  struct Case {
    int32_t kind;
    bool standard;
  } cases[] = {{0, true}, {1, true}, {5, true}, {-1, true}, {3, false}};
  for (const Case& c : cases) {
    std::unique_ptr<S3DRenderContextInterface> made(S3DRenderContext::NewRenderContext(c.kind));
    // A null result counts as not standard, so kind 3 compares false with false here and is then
    // checked for null separately.
    EXPECT_EQ(made && made->IsKindOf(&MGLStandardRenderContext::m_RuntimeClass), c.standard) << c.kind;
    if (!c.standard) { EXPECT_EQ(made, nullptr) << c.kind; }  // no OpenGL context in this process
  }

  S3DRenderContext proxy(1);
  ASSERT_NE(proxy.GetRenderContext(), nullptr);
  EXPECT_TRUE(proxy.IsDeviceOwned());
  // The proxy answers for its own class and also for those of its inner context, which is why the
  // software renderer, being neither, is refused.
  EXPECT_TRUE(proxy.IsKindOf(&S3DRenderContext::m_RuntimeClass));
  EXPECT_TRUE(proxy.IsKindOf(&MGLStandardRenderContext::m_RuntimeClass));
  EXPECT_TRUE(proxy.IsKindOf(&MGLRenderPolygonInterface::m_RuntimeClass));
  EXPECT_FALSE(proxy.IsKindOf(&S3DSoftwareRenderer::m_RuntimeClass));
  // The proxy is itself a render context interface, so this cast stops at the proxy. The polygon
  // interface below belongs to the inner context, and that cast returns the inner object.
  EXPECT_EQ(zsl_cast<S3DRenderContextInterface>(static_cast<MGLPaintContextInterface*>(&proxy)), &proxy);
  // DynamicCast hands back an untyped result, so FromCast of the class that was asked for has to
  // turn it into a usable pointer before comparing.
  EXPECT_EQ(MGLRenderPolygonInterface::FromCast(proxy.DynamicCast(&MGLRenderPolygonInterface::m_RuntimeClass)),
            proxy.GetRenderContext());
  EXPECT_EQ(proxy.DynamicCast(&S3DSoftwareRenderer::m_RuntimeClass), nullptr);
  // Through a second proxy the same inner object.
  S3DRenderContext outer(&proxy, false);
  EXPECT_EQ(MGLRenderPolygonInterface::FromCast(outer.DynamicCast(&MGLStandardRenderContext::m_RuntimeClass)),
            proxy.GetRenderContext());
  // A proxy made over itself answers for itself only.
  S3DRenderContext self(&self, false);
  EXPECT_FALSE(self.IsKindOf(&MGLStandardRenderContext::m_RuntimeClass));
  EXPECT_EQ(self.DynamicCast(&MGLStandardRenderContext::m_RuntimeClass), nullptr);
  // The link to itself is cut before the destructor runs, so destruction starts without an inner
  // context.
  self.SetRenderContext(nullptr, false);
}

TEST(S3DRenderContextProxyDevice, RefusedDevicesBringTheirOwnRenderer) {
  RecordingDevice device;
  // An inner answer of 0 stands and nothing is swapped. Otherwise a renderer from the device
  // replaces the inner context and the result is 0. If none can be had, the inner answer is
  // returned, as the 3 in "refused, no device" shows, or 1 when there was no inner context.
  struct Case {
    const char* name;
    bool hasInner, owned, makes, giveDevice;
    int32_t innerAnswer;
    int32_t result;
    bool swapped;
  } cases[] = {
      {"accepted", true, true, true, true, 0, 0, false},
      {"refused, owned", true, true, true, true, 1, 0, true},
      {"refused, borrowed", true, false, true, true, 1, 0, true},
      {"refused, no renderer", true, true, false, true, 1, 1, false},
      {"refused, no device", true, true, true, false, 3, 3, false},
      {"no inner", false, false, true, true, 0, 0, true},
      {"no inner, no renderer", false, false, false, true, 0, 1, false},
      {"no inner, no device", false, false, true, false, 0, 1, false},
  };
  for (const Case& c : cases) {
    // Declared before the proxy so that it is destroyed after it: an owned recorder still writes
    // to this flag when the proxy goes at the end of the pass.
    bool deleted = false;
    auto* inner = c.hasInner ? new RecordingInner(&deleted) : nullptr;
    if (inner) inner->deviceAnswer = c.innerAnswer;
    S3DRenderContext proxy(inner, c.owned);
    auto target = NewImage();
    // Gives the proxy an image to remember; without it the null target expected after a swap would
    // prove nothing.
    if (inner) proxy.AttachTargetImage(target.get(), nullptr, nullptr);
    // One device serves all the cases, so its switches are set afresh and last is cleared of the
    // previous pass's recorder, which is gone by now.
    device.makes = c.makes;
    device.last = nullptr;
    EXPECT_EQ(proxy.SetRenderDevice(c.giveDevice ? &device : nullptr, 0, 0), c.result) << c.name;
    // An owned inner context is already freed after a swap, so its notes may be read only while
    // deleted is false.
    if (inner && !deleted) { EXPECT_EQ(inner->askedDevice, c.giveDevice ? &device : nullptr) << c.name; }
    if (c.swapped) {
      ASSERT_NE(device.last, nullptr) << c.name;
      // The device's renderer is a proxy around the recorder, so the check casts down to the
      // recorder instead of comparing GetRenderContext with it.
      EXPECT_EQ(RecordingInner::FromCast(proxy.DynamicCast(&S3DRenderParameterContext::m_RuntimeClass)),
                device.last)
          << c.name;
      // The new renderer is owned even in the case that began with a borrowed inner context:
      // ownership follows the renderer, not the earlier setting.
      EXPECT_TRUE(proxy.IsDeviceOwned()) << c.name;
      // A swap deletes the old context only if the proxy owned it. A borrowed one survives, and
      // with no inner context both sides are false.
      EXPECT_EQ(deleted, c.owned) << c.name;
      EXPECT_EQ(proxy.GetTargetImage(), nullptr) << c.name;  // the recorded images are forgotten
    } else {
      EXPECT_EQ(proxy.GetRenderContext(), inner) << c.name;
      EXPECT_FALSE(deleted) << c.name;
    }
    // A borrowed recorder is still the test's to free; owned ones go with the proxy or went in the
    // swap, and deleting them here would free them twice.
    if (inner && !c.owned && !deleted) delete inner;
  }
}

}  // namespace
