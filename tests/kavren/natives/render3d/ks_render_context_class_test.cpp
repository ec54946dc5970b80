// RenderContext through scripts: its records and constants, the argument
// and receiver texts, what reaches the engine (a recording context over the
// standard software one), the ownership move of "addTemporaryObject", the
// feature round trips that need a context, and a triangle drawn from script
// that equals the same engine calls made from C++.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "kavren/natives/render3d/ks_render_context_class.h"
#include "kavren/natives/render3d/render3d_test_support.h"
#include "kavren/natives/sprite/sprite_test_support.h"

using render3d_test::TableShader;

namespace ks_render_context_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

// The standard software context, noting what the bindings hand it.
class RecordingContext : public MirelGL::S3DRenderContext {
 public:
  RecordingContext() : S3DRenderContext(0) {}
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override {
    lastZScale = zScale;
    lastAspect = pixelAspect;
    ++valueCalls;
    return S3DRenderContext::SetProjectionScreen(screen, zScale, pixelAspect);
  }
  bool GetProjectedPosition(MirelGL::S2DVector& out, const MirelGL::S3DVector& pos, double limit) override {
    lastLimit = limit;
    return S3DRenderContext::GetProjectedPosition(out, pos, limit);
  }
  void SetPerspectiveMatrix(int32_t view, const MirelGL::S4DFloatMatrix& m, bool flag) override {
    lastView = view;
    lastFlag = flag;
    ++valueCalls;
    S3DRenderContext::SetPerspectiveMatrix(view, m, flag);
  }
  int32_t AttachMultiTargetImages(MirelGL::MGLImageObject* const* images, uint32_t count) override {
    targets.assign(images, images + count);
    ++attaches;
    return S3DRenderContext::AttachMultiTargetImages(images, count);
  }
  int32_t SetLightEntries(const MirelGL::S3DLightEntry* lights, uint32_t count) override {
    lightCount = static_cast<int32_t>(count);
    if (count) firstLight = lights[0];
    ++valueCalls;
    return S3DRenderContext::SetLightEntries(lights, count);
  }
  int32_t SetShadowMap(int32_t id, MirelGL::MGLImageObject* image, const ShadowMapInfo& info,
                       MirelGL::MGLImageObject* second) override {
    ++shadowMaps;
    shadowImage = image;
    shadowFar = info.zPersFar;
    return S3DRenderContext::SetShadowMap(id, image, info, second);
  }
  void SetCamera(const MirelGL::S3DMatrix& m, const MirelGL::S3DVector& v) override {
    ++valueCalls;
    S3DRenderContext::SetCamera(m, v);
  }
  int32_t SetParallax(double x, double focus, double delta) override {
    ++valueCalls;
    return S3DRenderContext::SetParallax(x, focus, delta);
  }
  void SetZClipRange(double zMin, double zMax) override {
    ++valueCalls;
    S3DRenderContext::SetZClipRange(zMin, zMax);
  }
  void SetFog(uint32_t rgb, double zNear, double zFar) override {
    ++valueCalls;
    S3DRenderContext::SetFog(rgb, zNear, zFar);
  }
  void AddTemporaryObject(ZSLObject* object) override {
    ++temporaries;
    S3DRenderContext::AddTemporaryObject(object);
  }

  double lastZScale = 0, lastAspect = 0, lastLimit = 0;
  int32_t lastView = 7;
  bool lastFlag = false;
  std::vector<MirelGL::MGLImageObject*> targets;
  int32_t attaches = 0, lightCount = -1, shadowMaps = 0, temporaries = 0;
  int32_t valueCalls = 0;  // the camera, projection, clip, parallax, fog and light setters
  MirelGL::S3DLightEntry firstLight;
  MirelGL::MGLImageObject* shadowImage = reinterpret_cast<MirelGL::MGLImageObject*>(1);
  float shadowFar = 0;
};

class RenderContextClass : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    SpriteMachineTest::SetUp();
    recording = new RecordingContext;
    ctx->ReleaseObject(vm->CreateMember(ctx, u"rc", Kavren::NewRenderContextWrapper(ctx, recording, false)));
    device = new MirelGL::MGLSoftwareRenderDevice;
    ctx->ReleaseObject(vm->CreateMember(ctx, u"dev", Kavren::WrapEngineObject(ctx, device, u"RenderDevice")));
  }
  void TearDown() override {
    Forget(u"rc");
    Forget(u"dev");
    delete recording;
    delete device;
    SpriteMachineTest::TearDown();
  }
  RecordingContext* recording = nullptr;
  MirelGL::MGLSoftwareRenderDevice* device = nullptr;
};

TEST_F(RenderContextClass, RecordsAndConstants) {
  ASSERT_TRUE(KeepStructures(u"m4", u"Matrix4D", 1));
  const ScriptCase cases[] = {
      {u"return Structure.sizeof(RenderContext.Light) + \",\" + Structure.sizeof(RenderContext.ShadowMapInfo);",
       u"64,120"},
      {u"return \"\" + RenderContext.lightTypeAmbient + RenderContext.lightTypeVector + RenderContext.lightTypePoint + "
       u"RenderContext.lightTypeSpot + RenderContext.lightTypeFog + RenderContext.lightTypeAmbientMul;",
       u"124689"},
      {u"return RenderContext.lightTypeMask + \",\" + RenderContext.lightShadowMapping + \",\" + "
       u"((RenderContext.lightTypeSpot | RenderContext.lightShadowMapping) & RenderContext.lightTypeMask);",
       u"255,2147483648,6"},
      {u"return RenderContext.stereoViewAuto + \",\" + RenderContext.stereoViewRight + \",\" + RenderContext.stereoViewLeft;",
       u"-1,0,1"},
      // Both families of methods on one object.
      {u"var r = new RenderContext(); return (r instanceof PaintContext) + \",\" + (r instanceof RenderBuffer);",
       u"true,true"},
      {u"var r = new RenderContext(); r.setShadingFlag(4); return r.getShadingFlag() + \",\" + (r.getTargetImage() == null);",
       u"4,true"},
      // A device's renderer is a RenderContext its wrapper owns.
      {u"var r = dev.newRenderer(); var ok = (r instanceof RenderContext) + \",\" + r.getPerspectiveMatrix(m4); "
       u"r.dispose(); return ok;",
       u"true,true"},
  };
  ExpectResults(cases, RowCount(cases));
  Forget(u"m4");
}

TEST_F(RenderContextClass, WhatReachesTheEngine) {
  ASSERT_TRUE(KeepStructures(u"lights", u"RenderContext.Light", 3));
  ASSERT_TRUE(KeepStructures(u"m4", u"Matrix4D", 1));
  ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(4, 4); return i;"));
  const ScriptCase cases[] = {
      // The screen alone: 1.0 for both scales; the default limit.
      {u"return rc.setProjectionScreen(new Vector3D(16, 12, 10));", u"true"},
      {u"return rc.getProjectedPosition(new Vector2D(0, 0), new Vector3D(0, 0, 10));", u"true"},
      {u"var v = new Vector3D(0, 0, 0); Float64Pointer z = new Float64Pointer(1); z = new ArrayBuffer(8); "
       u"Float64Pointer a = new Float64Pointer(1); a = new ArrayBuffer(8); var ok = rc.getProjectionScreen(v, z, a); "
       u"return ok + \":\" + v.x + \",\" + v.z + \",\" + z[0] + \",\" + a[0];",
       u"true:16.,10.,1.,1."},
      // No flag and the automatic view: -1 and true.
      {u"rc.setPerspectiveMatrix(RenderContext.stereoViewAuto, m4); return 0;", u"0"},
      // The engine always writes a matrix.
      {u"return new RenderContext().getPerspectiveMatrix(m4) + \",\" + rc.getPerspectiveMatrix(m4);", u"true,true"},
      // Floats widened and narrowed back unchanged.
      {u"rc.setCamera(new Matrix3D(0.1, 0.2, 0.3, -1, 2.5, 3, 7, 8, 9.75), new Vector3D(1.5, -2.25, 3e-3)); "
       u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var v = new Vector3D(0, 0, 0); rc.getCamera(m, v); "
       u"var s = new Matrix3D(0.1, 0.2, 0.3, -1, 2.5, 3, 7, 8, 9.75); var t = new Vector3D(1.5, -2.25, 3e-3); "
       u"return m.equals(s) + \",\" + v.equals(t);",
       u"true,true"},
      {u"rc.setLightEntries(null, 0); return 0;", u"0"},
      {u"lights.typeLight = RenderContext.lightTypeSpot | RenderContext.lightShadowMapping; lights.fpBrightness = 0.5; "
       u"rc.setLightEntries(lights, 3); return 0;",
       u"0"},
      {u"rc.setLightEntries(lights, 4); return 0;", u"!RenderContext.setLightEntries の引数が null です"},
      {u"rc.setLightEntries(lights, -1); return 0;", u"!RenderContext.setLightEntries の引数が null です"},
      {u"rc.setLightEntries(null, 1); return 0;", u"!RenderContext.setLightEntries の引数が null です"},
      {u"var s = new RenderContext.ShadowMapInfo(); s.zPersFar = 250; rc.setShadowMap(1, null, s); return 0;", u"0"},
      {u"rc.setShadowMap(1, img, null); return 0;", u"!RenderContext.setShadowMap の引数が null です"},
      // A null element and a wrapper of no image pass null in their places.
      {u"var gone = new Image(); gone.dispose(); var a = new Image[4]; a[0] = img; a[2] = gone; a[3] = img; "
       u"return rc.attachMultiTargetImages(a);",
       u"true"},
      {u"var a = new RenderContext().getMultiTargetImages(); return a.length();", u"0"},
      // The context's own list, one borrowing wrapper per entry.
      {u"var a = rc.getMultiTargetImages(); return a.length() + \",\" + a[0].equals(img) + \",\" + a[3].equals(img) + "
       u"\",\" + a[0].getImageSize().w;",
       u"4,true,true,4"},
  };
  for (size_t i = 0; i < RowCount(cases); ++i) {
    EXPECT_EQ(Run(cases[i].text), cases[i].result) << i;
    if (i == 0) {
      EXPECT_EQ(recording->lastZScale, 1.0);
      EXPECT_EQ(recording->lastAspect, 1.0);
    }
    if (i == 1) {
      EXPECT_EQ(recording->lastLimit, 100000.0);
    }
    if (i == 3) {
      EXPECT_EQ(recording->lastView, -1);
      EXPECT_TRUE(recording->lastFlag);
    }
    if (i == 6) {
      EXPECT_EQ(recording->lightCount, 0);
    }
    if (i == 7) {
      EXPECT_EQ(recording->lightCount, 3);
      EXPECT_EQ(recording->firstLight.typeLight, 0x80000006u);
      EXPECT_EQ(recording->firstLight.fpBrightness, 0.5f);
    }
    if (i == 10) {
      EXPECT_EQ(recording->lightCount, 3) << "refused calls reach no engine";
    }
    if (i == 11) {
      EXPECT_EQ(recording->shadowMaps, 1);
      EXPECT_EQ(recording->shadowImage, nullptr);
      EXPECT_EQ(recording->shadowFar, 250.0f);
    }
    if (i == 12) {
      EXPECT_EQ(recording->shadowMaps, 1);
    }
  }
  MirelGL::MGLImageObject* image = EngineOf<MirelGL::MGLImageObject>(u"img");
  ASSERT_EQ(recording->targets.size(), 4u);
  EXPECT_EQ(recording->targets[0], image);
  EXPECT_EQ(recording->targets[1], nullptr);
  EXPECT_EQ(recording->targets[2], nullptr);
  EXPECT_EQ(recording->targets[3], image);
  // An empty array passes an empty list and answers the engine's status.
  EXPECT_EQ(Run(u"return rc.attachMultiTargetImages(new Image[0]);"), u"true");
  EXPECT_EQ(recording->attaches, 2);
  EXPECT_TRUE(recording->targets.empty());
  EXPECT_EQ(Run(u"return rc.attachMultiTargetImages(null);"), u"!RenderContext.attachMultiTargetImages の引数が null です");
  EXPECT_EQ(recording->attaches, 2);
  Forget(u"img");
  Forget(u"lights");
  Forget(u"m4");
}

TEST_F(RenderContextClass, ReceiverAndArgumentTexts) {
  const ScriptCase cases[] = {
      {u"var r = new RenderContext(); r.dispose(); return r.getParallax();", u"!RenderContext.getParallax の this が null です"},
      {u"var r = new RenderContext(); r.dispose(); r.setCamera(null, null); return 0;",
       u"!RenderContext.setCamera の this が null です"},
      {u"var r = new RenderContext(); r.dispose(); r.addTemporaryObject(null); return 0;",
       u"!RenderContext.addTemporaryObject の this が null です"},
      {u"rc.setCamera(new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1), null); return 0;", u"!RenderContext.setCamera の引数が null です"},
      {u"rc.getCamera(null, new Vector3D(0, 0, 0)); return 0;", u"!RenderContext.getCamera の引数が null です"},
      {u"return rc.setProjectionScreen(null);", u"!RenderContext.setProjectionScreen の引数が null です"},
      {u"return rc.getProjectionScreen(new Vector3D(0, 0, 0), null, null);",
       u"!RenderContext.getProjectionScreen の引数が null です"},
      {u"return rc.getPerspectiveMatrix(null);", u"!RenderContext.getPerspectiveMatrix の引数が null です"},
      {u"rc.setPerspectiveMatrix(0, null); return 0;", u"!RenderContext.setPerspectiveMatrix の引数が null です"},
      {u"return rc.isSphereIntoView(null, 1);", u"!RenderContext.isSphereIntoView の引数が null です"},
      {u"return rc.getProjectedPosition(null, new Vector3D(0, 0, 1));", u"!RenderContext.getProjectedPosition の引数が null です"},
      {u"try { rc.setProjectionScreen(null); } catch (IllegalArgumentException e) { return \"caught\"; } return 0;",
       u"caught"},
      // The colour may be null; the scalar methods.
      {u"rc.setInverseCameraTransformation(); rc.setInverseCameraTransformation(null, 3); rc.setParallax(4, 1, 0.5); "
       u"rc.setZClipRange(1, 1000); rc.setFog(0x808080, 10, 100); rc.enableFog(true); rc.enableFog(null); "
       u"rc.enablePerspectiveMatrix(null); return rc.getParallax() + \",\" + rc.selectParallaxView(1) + \",\" + "
       u"rc.currentParallaxView();",
       u"4.,true,1"},
      {u"return rc.getRenderDevice() == null;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The camera, projection, perspective, parallax, clip and fog setters hold
// the scene's rule for reals: NaN, either infinity or a magnitude past
// 1e30 raises IllegalArgumentException naming the method and reaches no
// engine call; a fine value (the limit itself among them) reaches it once.
TEST_F(RenderContextClass, RealsNotFiniteOrPastTheLimitAreRefused) {
  ASSERT_TRUE(KeepStructures(u"pair", u"RenderContext.Light", 2));
  struct Row {
    const char16_t* method;
    const char16_t* call;  // "%" is where the value goes
  };
  const Row rows[] = {
      {u"setCamera", u"rc.setCamera(new Matrix3D(1, 0, 0, 0, %, 0, 0, 0, 1), new Vector3D(0, 0, 0));"},
      {u"setCamera", u"rc.setCamera(new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1), new Vector3D(0, 0, %));"},
      {u"setProjectionScreen", u"rc.setProjectionScreen(new Vector3D(%, 12, 10));"},
      {u"setProjectionScreen", u"rc.setProjectionScreen(new Vector3D(16, 12, 10), %);"},
      {u"setProjectionScreen", u"rc.setProjectionScreen(new Vector3D(16, 12, 10), 1, %);"},
      {u"setPerspectiveMatrix",
       u"rc.setPerspectiveMatrix(0, new Matrix4D(new Vector3D4(1, 0, 0, 0), new Vector3D4(0, 1, 0, 0), "
       u"new Vector3D4(0, 0, 1, 0), new Vector3D4(0, 0, %, 1)));"},
      {u"setParallax", u"rc.setParallax(%, 1, 0.5);"},
      {u"setParallax", u"rc.setParallax(4, 1, %);"},
      {u"setZClipRange", u"rc.setZClipRange(1, %);"},
      {u"setFog", u"rc.setFog(0x808080, %, 100);"},
      {u"setFog", u"rc.setFog(0x808080, 10, %);"},
      {u"setLightEntries", u"pair[1].fpAngle = 0.5; pair[1].fpAngle = %; rc.setLightEntries(pair, 2);"},
  };
  const struct {
    const char16_t* value;
    bool refused;
  } values[] = {
      {u"(0.0 / 0.0)", true}, {u"(1.0 / 0.0)", true}, {u"(-1.0 / 0.0)", true},
      {u"1e31", true},        {u"-1e31", true},       {u"2.5", false},
  };
  for (size_t r = 0; r < RowCount(rows); ++r) {
    const Row& row = rows[r];
    for (size_t v = 0; v < RowCount(values); ++v) {
      const auto& value = values[v];
      std::u16string call(row.call);
      call.replace(call.find(u'%'), 1, value.value);
      const int32_t before = recording->valueCalls;
      const std::u16string expected =
          value.refused ? u"!RenderContext." + std::u16string(row.method) + u" の引数が不正です" : u"0";
      EXPECT_EQ(Run((call + u" return 0;").c_str()), expected) << "row " << r << ", value " << v;
      EXPECT_EQ(recording->valueCalls, before + (value.refused ? 0 : 1)) << "row " << r << ", value " << v;
    }
  }
  // Refused values left the last fine ones in place.
  EXPECT_EQ(Run(u"return rc.getParallax();"), u"4.");
  EXPECT_EQ(recording->lightCount, 2);
  EXPECT_EQ(recording->firstLight.fpAngle, 0.0f);
  EXPECT_EQ(Run(u"try { rc.setZClipRange(0.0 / 0.0, 1); } catch (IllegalArgumentException e) { return \"caught\"; } "
                u"return 0;"),
            u"caught");
  Forget(u"pair");
}

// A shadow map's record holds the same rule for each of its reals (its
// vectors' elements and its six floats): a refused one reaches no engine
// call and keeps the last map.
TEST_F(RenderContextClass, ShadowMapRealsNotFiniteOrPastTheLimitAreRefused) {
  const char16_t* const fields[] = {u"s.vLight.x = %;", u"s.vRay.w = %;",       u"s.vAxisY.z = %;",
                                    u"s.fpFixErrorGap = %;", u"s.zPersNear = %;", u"s.zPersFar = %;"};
  const struct {
    const char16_t* value;
    bool refused;
  } values[] = {{u"(0.0 / 0.0)", true}, {u"(1.0 / 0.0)", true}, {u"-1e31", true}, {u"250", false}};
  for (size_t row = 0; row < RowCount(fields); ++row) {
    const char16_t* field = fields[row];
    for (size_t v = 0; v < RowCount(values); ++v) {
      const auto& value = values[v];
      std::u16string set(field);
      set.replace(set.find(u'%'), 1, value.value);
      const int32_t before = recording->shadowMaps;
      const std::u16string call = u"var s = new RenderContext.ShadowMapInfo(); " + set + u" rc.setShadowMap(1, null, s); return 0;";
      EXPECT_EQ(Run(call.c_str()), value.refused ? u"!RenderContext.setShadowMap の引数が不正です" : u"0")
          << "row " << row << ", value " << v;
      EXPECT_EQ(recording->shadowMaps, before + (value.refused ? 0 : 1)) << "row " << row << ", value " << v;
    }
  }
}

// An image disposed while it is a standard context's target or depth
// buffer: the context forgets it untouched (it unlocked and drew into the
// freed pixels before), a gone target detaching both.
TEST_F(RenderContextClass, ATargetDisposedWhileAttachedIsForgotten) {
  const ScriptCase cases[] = {
      {u"var r = new RenderContext(); var i = new Image(); i.createImage(8, 8); var z = new Image(); z.createImage(8, 8); "
       u"r.attachTargetImage(i, z); i.dispose(); var f = r.fillClearTarget(0xFF00FF00); "
       u"var d = r.detachTargetImage(); return f + \",\" + d + \",\" + (r.getTargetImage() == null);",
       u"false,true,true"},
      {u"var r = new RenderContext(); var i = new Image(); i.createImage(8, 8); var z = new Image(); z.createImage(8, 8); "
       u"r.attachTargetImage(i, z); z.dispose(); var f = r.fillClearTarget(0xFF00FF00); "
       u"r.fillRectangle(1, 1, 2, 2, 0xFF0000FF); r.flush(); var d = r.detachTargetImage(); return f + \",\" + d;",
       u"true,true"},
      {u"var r = new RenderContext(); var i = new Image(); i.createImage(8, 8); r.attachTargetImage(i, null); "
       u"r.setProjectionScreen(new Vector3D(4, 4, 10)); r.begin3DRenderer(); i.dispose(); r.end3DRenderer(); "
       u"r.dispose(); return 0;",
       u"0"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The context's own record of what was attached forgets a disposed image
// too: the getters answer null (they wrapped the freed image), the other
// image stays.
TEST_F(RenderContextClass, ADisposedTargetReadsAsNull) {
  constexpr const char16_t* kAttached =
      u"var r = new RenderContext(); var i = new Image(); i.createImage(8, 8); var z = new Image(); "
      u"z.createImage(8, 8); r.attachTargetImage(i, z); ";
  const std::u16string target = std::u16string(kAttached) +
                                u"i.dispose(); var t = r.getTargetImage(); var d = r.getTargetZBuffer(); "
                                u"return (t == null) + \",\" + d.getFrameCount();";
  const std::u16string depth = std::u16string(kAttached) +
                               u"z.dispose(); var t = r.getTargetImage(); var d = r.getTargetZBuffer(); "
                               u"return t.getFrameCount() + \",\" + (d == null);";
  const std::u16string both = std::u16string(kAttached) +
                              u"i = null; z.dispose(); return (r.getTargetImage() == null) + \",\" + "
                              u"(r.getTargetZBuffer() == null);";
  const ScriptCase cases[] = {
      {target.c_str(), u"true,1"},
      {depth.c_str(), u"1,true"},
      {both.c_str(), u"true,true"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The context owns the object from then on; the wrapper borrows it and a
// second hand-over does nothing. No engine block is left (the fixture's
// heap balance) once the contexts are gone.
TEST_F(RenderContextClass, AddTemporaryObjectMovesOwnership) {
  const ScriptCase cases[] = {
      // A device's context keeps it while it lives (past the target's
      // detach); the wrapper borrows it meanwhile.
      {u"var r = dev.newRenderer(); var t = new Image(); t.createImage(4, 4); r.attachTargetImage(t, null); "
       u"var i = new Image(); i.createImage(8, 2); r.addTemporaryObject(i); r.addTemporaryObject(i); "
       u"r.detachTargetImage(); var w = i.getImageSize().w; r.dispose(); "
       u"var after = \"kept\"; try { i.getImageSize(); } catch (Exception e) { after = \"gone\"; } return \"\" + w + \",\" + after;",
       u"8,gone"},
      // The standard context deletes what it is given at once (it records
      // nothing for later); the wrapper then raises its not-this text.
      {u"var i = new Image(); i.createImage(8, 2); rc.addTemporaryObject(i); rc.addTemporaryObject(i); "
       u"try { i.getImageSize(); } catch (Exception e) { return \"gone\"; } return \"kept\";",
       u"gone"},
      // Borrowed wrappers and null hand nothing over.
      {u"var i = new Image(); i.createImage(8, 2); rc.attachTargetImage(i, null); rc.addTemporaryObject(rc.getTargetImage()); "
       u"rc.addTemporaryObject(null); rc.detachTargetImage(); return i.getImageSize().w;",
       u"8"},
      // The owning context goes with its wrapper and takes the object along.
      {u"var r = new RenderContext(); var i = new Image(); i.createImage(8, 2); r.addTemporaryObject(i); "
       u"r.dispose(); return 0;",
       u"0"},
  };
  const int32_t handedToTheRecording[] = {0, 1, 1, 1};
  for (size_t i = 0; i < RowCount(cases); ++i) {
    EXPECT_EQ(Run(cases[i].text), cases[i].result) << i;
    EXPECT_EQ(recording->temporaries, handedToTheRecording[i]) << i;
  }
}

// The render buffer's feature records round-trip through a device's
// context (the standard one keeps no features): the
// environment map converted both ways (its image as a handle), the context
// set with its shader handle written back.
TEST_F(RenderContextClass, FeatureRecordsRoundTripThroughAContext) {
  const ScriptCase cases[] = {
      {u"var rc = dev.newRenderer(); var i = new Image(); i.createImage(4, 4); var e = new RenderBuffer.EnvMappingParam(); "
       u"e.pImage = i.getNativePointer(); e.typeMap = RenderBuffer.envMappingSphere; "
       u"e.matMap.m[0] = 1; e.matMap.m[5] = 6; e.matMap.m[8] = 9; "
       u"var ok = rc.setOptionalFeature(RenderBuffer.featureEnvMap, 0, e, 44); var g = new RenderBuffer.EnvMappingParam(); "
       u"var got = rc.getOptionalFeature(RenderBuffer.featureEnvMap, 0, g, 44); "
       u"return ok + \",\" + got + \",\" + (g.pImage == i.getNativePointer()) + \",\" + g.typeMap + \",\" + "
       u"g.matMap.m[0] + \",\" + g.matMap.m[5] + \",\" + g.matMap.m[8] + \",\" + g.matMap.m[1];",
       u"true,true,true,1,1.,6.,9.,0."},
      // Only the face culling set; the rest stays as it was.
      {u"var rc = dev.newRenderer(); var s = new RenderBuffer.OptionalContextSet(); s.nOptionMask = RenderBuffer.optionFaceCulling; "
       u"s.faceCulling = RenderBuffer.faceCullingFront; s.nShadingFlags = 12; "
       u"var ok = rc.setOptionalFeature(RenderBuffer.featureContextSet, 0, s, 56); "
       u"var g = new RenderBuffer.OptionalContextSet(); g.pShader = 99; "
       u"var got = rc.getOptionalFeature(RenderBuffer.featureContextSet, 0, g, 56); "
       u"return ok + \",\" + got + \",\" + g.faceCulling + \",\" + g.pShader;",
       u"true,true,2,0"},
      // An image disposed after it was set: read back as no image, also
      // after drawing a frame with the map.
      {u"var rc = dev.newRenderer(); var i = new Image(); i.createImage(4, 4); var t = new Image(); t.createImage(8, 8); "
       u"var e = new RenderBuffer.EnvMappingParam(); e.pImage = i.getNativePointer(); "
       u"rc.setOptionalFeature(RenderBuffer.featureEnvMap, 0, e, 44); i.dispose(); rc.attachTargetImage(t, null); "
       u"rc.begin3DRenderer(); rc.end3DRenderer(); rc.detachTargetImage(); "
       u"var g = new RenderBuffer.EnvMappingParam(); g.pImage = 5; rc.getOptionalFeature(RenderBuffer.featureEnvMap, 0, g, 44); "
       u"return g.pImage;",
       u"0"},
  };
  ExpectResults(cases, RowCount(cases));
  // Handles of another type, forged and edge numbers name no image.
  for (const char16_t* handle : {u"m.getNativePointer()", u"rc.getNativePointer()", u"0", u"-1", u"0x7FFFFFFF",
                                 u"-0x80000000", u"0x100000001"}) {
    const std::u16string text =
        std::u16string(u"var rc = dev.newRenderer(); var m = new Material(); var e = new RenderBuffer.EnvMappingParam(); "
                       u"e.pImage = ") +
        handle +
        u"; rc.setOptionalFeature(RenderBuffer.featureEnvMap, 0, e, 44); var g = new RenderBuffer.EnvMappingParam(); "
        u"g.pImage = 5; rc.getOptionalFeature(RenderBuffer.featureEnvMap, 0, g, 44); return g.pImage;";
    EXPECT_EQ(Run(text.c_str()), u"0") << std::string(handle, handle + std::char_traits<char16_t>::length(handle));
  }
}

// A shader removed from its device while a recorded buffer and a context
// have it attached: the buffer answers no shader (it kept a dangling one
// before, which the wrapper then referred to), and its commands replay
// into the context without it.
TEST_F(RenderContextClass, ARemovedShaderLeavesTheBuffersThatUsedIt) {
  ASSERT_EQ(device->RegisterCustomShader(u"mine", new TableShader), 0);
  ASSERT_TRUE(KeepStructures(u"tri", u"Vector3D4", 3));
  ASSERT_TRUE(Keep(u"b", u"var b = new VertexBuffer(); b.attachCustomShader(dev.getCustomShaderAs(\"mine\")); "
                         u"b.addPrimitiveList(null, 0, RenderBuffer.primitiveTriangle, 0, 3, tri, null, null, null, null); "
                         u"return b;"));
  EXPECT_EQ(Run(u"return b.getCustomShader() != null;"), u"true");
  EXPECT_EQ(Run(u"dev.removeCustomShaderAs(\"mine\"); return (b.getCustomShader() == null) + \",\" + "
                u"(dev.getCustomShaderAs(\"mine\") == null);"),
            u"true,true");
  // Played into a context: the shader the context ends with is none.
  EXPECT_EQ(Run(u"var r = dev.newRenderer(); r.begin3DRenderer(); r.addVertexBuffer(0, b); "
                u"var s = r.getCustomShader() == null; r.end3DRenderer(); r.dispose(); return s;"),
            u"true");
  Forget(u"b");
  Forget(u"tri");
}

// Three vertices at depth 10 of a {16, 12, 10} screen land at their x, y
// moved to the centre.
const float kTriangle[3][4] = {{-8, -6, 10, 1}, {8, -6, 10, 1}, {0, 8, 10, 1}};
// Both windings, so one faces the camera whatever the culling.
const uint32_t kTriangleIndices[6] = {0, 1, 2, 0, 2, 1};

void FillRecords(Kavren::KSObject* value, const void* bytes, uint32_t size) {
  Kavren::KSObject* arguments[1] = {value};
  uint8_t* record = Kavren::KSContext::SArgList(arguments, 1).GetBufferPointer(0, size);
  ASSERT_NE(record, nullptr);
  std::memcpy(record, bytes, size);
}

std::vector<uint32_t> Pixels(MirelGL::MGLImageObject* image) {
  MirelGL::MGLImageBuffer buffer;
  std::vector<uint32_t> out;
  MirelGL::MGLImageBufferLock lock(image, buffer, MirelGL::MGLImageObject::lockRead);
  for (int32_t y = 0; y < buffer.info.height; ++y)
    for (int32_t x = 0; x < buffer.info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, buffer.pixels + intptr_t(y) * buffer.info.pitchLine + intptr_t(x) * 4, 4);
      out.push_back(v);
    }
  return out;
}

TEST_F(RenderContextClass, ATriangleFromScriptEqualsTheEngineCalls) {
  ASSERT_TRUE(KeepStructures(u"tri", u"Vector3D4", 3));
  ASSERT_TRUE(Keep(u"idx", u"Uint32Pointer p = new Uint32Pointer(1); p = new ArrayBuffer(24); return p;"));
  {
    Kavren::KSObject* tri = vm->GetMember(ctx, u"tri");
    FillRecords(tri, kTriangle, sizeof kTriangle);
    ctx->ReleaseObject(tri);
    Kavren::KSObject* idx = vm->GetMember(ctx, u"idx");
    FillRecords(idx, kTriangleIndices, sizeof kTriangleIndices);
    ctx->ReleaseObject(idx);
  }
  ASSERT_TRUE(Keep(u"fromScript", u"var i = new Image(); i.createImage(32, 24); return i;"));
  ASSERT_TRUE(Keep(u"fromEngine", u"var i = new Image(); i.createImage(32, 24); return i;"));
  EXPECT_EQ(Run(u"var r = dev.newRenderer(); var ok = r.attachTargetImage(fromScript, null); "
                u"r.fillClearTarget(0xFF204060); r.setProjectionScreen(new Vector3D(16, 12, 10)); "
                u"ok = ok && r.begin3DRenderer(); "
                u"ok = ok && r.addPrimitiveList(null, 0, RenderBuffer.primitiveTriangle, 6, 3, tri, null, null, null, idx); "
                u"ok = ok && r.end3DRenderer(); r.detachTargetImage(); r.dispose(); return ok;"),
            u"true");
  MirelGL::MGLImageObject* engineImage = EngineOf<MirelGL::MGLImageObject>(u"fromEngine");
  ASSERT_NE(engineImage, nullptr);
  {
    std::unique_ptr<MirelGL::S3DRenderContextInterface> own(device->NewRenderer());
    MirelGL::S3DRenderContextInterface& r = *own;
    ASSERT_EQ(r.AttachTargetImage(engineImage, nullptr, nullptr), 0);
    r.FillClearTarget(0xFF204060, 0);
    const float screen[3] = {16, 12, 10};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    MirelGL::S4DFloatVector v[3];
    std::memcpy(static_cast<void*>(v), kTriangle, sizeof kTriangle);
    ASSERT_EQ(r.AddIndexedPrimitive(nullptr, 0, 4, 6, 3, v, nullptr, nullptr, nullptr, kTriangleIndices), 0);
    ASSERT_EQ(r.End3DRenderer(0), 0);
    r.DetachTargetImage();
  }
  const std::vector<uint32_t> script = Pixels(EngineOf<MirelGL::MGLImageObject>(u"fromScript"));
  const std::vector<uint32_t> engine = Pixels(engineImage);
  ASSERT_EQ(script.size(), 32u * 24u);
  EXPECT_EQ(script, engine);
  // The triangle shows: its centre differs from the cleared corner.
  EXPECT_NE(engine[12 * 32 + 16], engine[0]);
  for (const char16_t* name : {u"tri", u"idx", u"fromScript", u"fromEngine"}) Forget(name);
}

}  // namespace
