// The render context interface: its two bases, the records that cross it,
// the sphere test, point projection, the camera helpers and shadow-map set
// up, through a parameter context with a fixed view port; and the proxy's
// forwarding of the 3D slots.
#include <gtest/gtest.h>

#include "common/mirelgl/mgl_smart_image.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "support/heap_balance.h"
#include "system/s_synchronism.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_render_context_interface_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A parameter context whose view port is given and whose draws are counted.
class TestContext : public test_support::DrawlessParameterContext {
 public:
  explicit TestContext(MGLImageRect view = MGLImageRect(0, 0, 640, 480)) : m_view(view) {
    const float screen[3] = {320.0f, 240.0f, 512.0f};
    SetProjectionScreen(screen, 1.0, 1.0);
  }
  int32_t GetViewPort(MGLImageRect* rect) override {
    if (rect) *rect = m_view;
    return 0;
  }
  int32_t Flush() override {
    ++flushes;
    return 10;
  }
  int32_t Finish() override {
    ++finishes;
    return 20;
  }
  void SetScreen(float x, float y, float z, double zScale = 1.0, double aspect = 1.0) {
    const float screen[3] = {x, y, z};
    SetProjectionScreen(screen, zScale, aspect);
  }

  int flushes = 0;
  int finishes = 0;

 private:
  MGLImageRect m_view;
};

void ExpectMatrixNear(const S3DMatrix& a, const S3DMatrix& b, double tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

TEST(S3DRenderContextRecords, LightEntryAndShadowMapLayout) {
  EXPECT_EQ(sizeof(S3DLightEntry), 64u);
  EXPECT_EQ(sizeof(S3DRenderContextInterface::ShadowMapInfo), 120u);
  EXPECT_EQ(offsetof(S3DLightEntry, vecPosition), 16u);
  EXPECT_EQ(offsetof(S3DLightEntry, fpAngle), 48u);
  EXPECT_EQ(offsetof(S3DLightEntry, nReserved2), 56u);
  EXPECT_EQ(offsetof(S3DRenderContextInterface::ShadowMapInfo, fpFixErrorGap), 80u);
  EXPECT_EQ(offsetof(S3DRenderContextInterface::ShadowMapInfo, nReserved), 104u);

  // Every word 0 but the attenuation power, reserved words included.
  S3DLightEntry light;
  uint32_t words[16];
  std::memcpy(words, &light, sizeof words);
  for (int i = 0; i < 16; ++i) {
    if (i == 3) {
      float power;
      std::memcpy(&power, &words[i], 4);
      EXPECT_EQ(power, 1.0f);
    } else {
      EXPECT_EQ(words[i], 0u) << "word " << i;
    }
  }
  S3DRenderContextInterface::ShadowMapInfo info;
  uint32_t infoWords[30];
  std::memcpy(infoWords, &info, sizeof infoWords);
  for (uint32_t w : infoWords) EXPECT_EQ(w, 0u);
}

TEST(S3DRenderContextInterface, KindTestAndCastCoverBothBases) {
  TestContext rc;
  for (const ZSLRuntimeClass* kind :
       {&S3DRenderContextInterface::m_RuntimeClass, &MGLPaintContextInterface::m_RuntimeClass,
        &S3DRenderBufferInterface::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass,
        &S3DRenderParameterContext::m_RuntimeClass})
    EXPECT_TRUE(rc.IsKindOf(kind)) << kind->m_pszClassName;
  EXPECT_FALSE(rc.IsKindOf(&S3DVertexBufferInterface::m_RuntimeClass));
  EXPECT_FALSE(rc.IsKindOf(&S3DRenderContext::m_RuntimeClass));
  EXPECT_STREQ(rc.GetClassName(), "MirelGL::S3DRenderParameterContext");

  ZSLObject* asBuffer = rc.DynamicCast(&S3DRenderBufferInterface::m_RuntimeClass);
  EXPECT_EQ(asBuffer, static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(&rc)));
  ZSLObject* asPaint = rc.DynamicCast(&MGLPaintContextInterface::m_RuntimeClass);
  EXPECT_EQ(asPaint, static_cast<ZSLObject*>(static_cast<MGLPaintContextInterface*>(&rc)));
  EXPECT_NE(asBuffer, asPaint);
  EXPECT_EQ(rc.DynamicCast(&S3DRenderContextInterface::m_RuntimeClass), asPaint);
  EXPECT_EQ(rc.DynamicCast(&ZSLObject::m_RuntimeClass), asPaint);
  EXPECT_EQ(rc.DynamicCast(&S3DVertexBufferInterface::m_RuntimeClass), nullptr);
  EXPECT_EQ(S3DRenderContextInterface::FromCast(asPaint), &rc);
  EXPECT_EQ(S3DRenderContextInterface::FromCast(nullptr), nullptr);
  // The sub-object answers for the whole object too.
  EXPECT_TRUE(asBuffer->IsKindOf(&MGLPaintContextInterface::m_RuntimeClass));
}

TEST(S3DRenderContextInterface, OneStackServesPaintAndRenderBuffer) {
  TestContext rc;
  S3DRenderBufferInterface* buffer = &rc;
  MGLPaintContextInterface* paint = &rc;
  const S3DMatrix doubled(2.0, 2.0, 2.0);
  const S3DColor tint{0x80808080u, 0x00000010u};
  buffer->SetMatrixTransformation(doubled, S3DVector{1, 2, 3}, &tint, 5);
  ASSERT_EQ(buffer->PushTransformation(), 0);
  buffer->SetMatrixTransformation(S3DMatrix(), S3DVector{9, 9, 9});
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = -1;
  buffer->GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.x, 9.0);
  EXPECT_EQ(c, tint);  // no colour given: the pushed entry's stays
  // Popped through the paint context: the render buffer's state returns.
  ASSERT_EQ(paint->PopTransformation(), 0);
  buffer->GetMatrixTransformation(m, p, c, t);
  ExpectMatrixNear(m, doubled, 0.0);
  EXPECT_EQ(p.z, 3.0);
  EXPECT_EQ(c, tint);
  EXPECT_EQ(t, 5);
  // The bottom entry pops too; a pop past it fails and keeps the identity.
  EXPECT_EQ(buffer->PopTransformation(), 0);
  EXPECT_NE(buffer->PopTransformation(), 0);
  buffer->GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_EQ(c, (S3DColor{0x00FFFFFFu, 0}));
  ASSERT_EQ(paint->PushTransformation(), 0);
  ASSERT_EQ(paint->PushTransformation(), 0);
  EXPECT_EQ(buffer->ResetTransformation(), 0);
  buffer->GetMatrixTransformation(m, p, c, t);
  ExpectMatrixNear(m, S3DMatrix(), 0.0);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_EQ(t, 0);
  EXPECT_NE(paint->PopTransformation(), 0);
}

TEST(S3DRenderContextInterface, AppendedTransformationAppliesFirst) {
  TestContext rc;
  rc.SetMatrixTransformation(S3DMatrix(2.0, 2.0, 2.0), S3DVector{10, 0, 0});
  rc.AppendMatrixTransformation(S3DMatrix(), S3DVector{1, 1, 1});
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = 0;
  rc.GetMatrixTransformation(m, p, c, t);
  // w = 2 (q + 1) + (10, 0, 0)
  EXPECT_EQ(p.x, 12.0);
  EXPECT_EQ(p.y, 2.0);
  EXPECT_EQ(m.m[0][0], 2.0);
}

struct ProjectionCase {
  S3DVector point;
  bool projected;
  double x, y;
};

TEST(S3DRenderContextInterface, ProjectsPointsThroughTheScreen) {
  TestContext rc;
  const ProjectionCase cases[] = {
      {{0, 0, 512}, true, 320, 240},
      {{100, 0, 512}, true, 420, 240},
      {{0, -50, 256}, true, 320, 140},
      {{0, 0, 0}, false, 0, 0},
      {{10, 10, -5}, false, 0, 0},
      // 1e6 pixels off the centre: beyond the limit of 100000.
      {{1000000, 0, 512}, false, 0, 0},
      {{99999, 0, 512}, true, 320 + 99999, 240},
      {{kNaN, 0, 512}, false, 0, 0},
      {{0, 0, kNaN}, false, 0, 0},
      {{kInf, 0, 512}, false, 0, 0},
      {{0, 0, kInf}, false, 0, 0},
  };
  for (const ProjectionCase& c : cases) {
    S2DVector out{-7, -7};
    EXPECT_EQ(rc.GetProjectedPosition(out, c.point), c.projected) << c.point.x << " " << c.point.z;
    if (c.projected) {
      EXPECT_DOUBLE_EQ(out.x, c.x);
      EXPECT_DOUBLE_EQ(out.y, c.y);
    } else {
      EXPECT_EQ(out.x, -7.0);  // untouched
    }
  }
  S2DVector out;
  EXPECT_TRUE(rc.GetProjectedPosition(out, S3DVector{1000000, 0, 512}, 1e7));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{1, 0, 512}, kNaN));
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{1, 0, 512}, -1.0));

  // Parallel projection: s = zScale, depth does not matter, behind is fine.
  rc.SetScreen(320, 240, 0, 2.0, 2.0);
  ASSERT_TRUE(rc.GetProjectedPosition(out, S3DVector{10, 10, -100}));
  EXPECT_DOUBLE_EQ(out.x, 330.0);
  EXPECT_DOUBLE_EQ(out.y, 260.0);
  // A zero pixel aspect gives no finite point.
  rc.SetScreen(320, 240, 0, 1.0, 0.0);
  EXPECT_FALSE(rc.GetProjectedPosition(out, S3DVector{10, 0, 0}));
}

TEST(S3DRenderContextInterface, ProjectionFollowsCameraAndModel) {
  TestContext rc;
  // The camera moved back by 512: the origin lands on the centre.
  rc.SetCamera(S3DMatrix(), S3DVector{0, 0, -512});
  S2DVector out;
  ASSERT_TRUE(rc.GetProjectedPosition(out, S3DVector{}));
  EXPECT_DOUBLE_EQ(out.x, 320.0);
  // The model doubles: (50, 0, 0) projects as (100, 0, 0).
  rc.SetMatrixTransformation(S3DMatrix(2.0, 2.0, 1.0), S3DVector{});
  ASSERT_TRUE(rc.GetProjectedPosition(out, S3DVector{50, 0, 0}));
  EXPECT_DOUBLE_EQ(out.x, 420.0);
  // The pixel aspect divides x.
  rc.SetScreen(320, 240, 512, 1.0, 2.0);
  ASSERT_TRUE(rc.GetProjectedPosition(out, S3DVector{50, 0, 0}));
  EXPECT_DOUBLE_EQ(out.x, 370.0);
}

struct SphereCase {
  const char* name;
  S3DVector centre;
  double radius;
  bool visible;
};

TEST(S3DRenderContextInterface, SphereTestInPerspective) {
  TestContext rc;
  // At z = 512 the view port spans x -320..320 and y -240..240.
  const SphereCase cases[] = {
      {"centre", {0, 0, 512}, 1, true},
      {"behind", {0, 0, -20}, 10, false},
      {"straddling the near plane", {0, 0, -5}, 10, true},
      {"right, outside", {400, 0, 512}, 10, false},
      {"right, touching", {330, 0, 512}, 20, true},
      {"left, outside", {-400, 0, 512}, 10, false},
      {"above, outside", {0, -300, 512}, 10, false},
      {"below, touching", {0, 245, 512}, 10, true},
      {"huge", {0, 0, -1e6}, 1e7, true},
      {"nan centre", {kNaN, 0, 512}, 1, true},
      {"nan radius outside", {400, 0, 512}, kNaN, true},
      {"negative radius inside", {0, 0, 512}, -1, true},
  };
  for (const SphereCase& c : cases) EXPECT_EQ(rc.IsSphereIntoView(c.centre, c.radius), c.visible) << c.name;
  // A model scale of 10 makes local units ten times larger: a sphere of
  // local radius 2 at local x 34 reaches world x 320.
  rc.SetMatrixTransformation(S3DMatrix(10.0, 10.0, 10.0), S3DVector{});
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{33, 0, 51.2}, 2));
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{40, 0, 51.2}, 2));
}

TEST(S3DRenderContextInterface, SphereTestInParallelProjection) {
  TestContext rc;
  rc.SetScreen(320, 240, 0, 1.0, 1.0);
  // The right edge is x = 640: centre 320 + 330 = 650 is outside by 10.
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{330, 0, -1000}, 15));
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{330, 0, 0}, 5));
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{0, 0, 0}, 0));
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{0, -260, 0}, 10));
  // zScale 2 doubles both the distance and the radius.
  rc.SetScreen(320, 240, 0, 2.0, 1.0);
  EXPECT_TRUE(rc.IsSphereIntoView(S3DVector{165, 0, 0}, 6));
  EXPECT_FALSE(rc.IsSphereIntoView(S3DVector{165, 0, 0}, 4));
}

TEST(S3DRenderContextCamera, AimsAlongTheViewAndRollsUpToScreenUp) {
  std::mt19937 random(166);
  std::uniform_real_distribution<double> spread(-100.0, 100.0);
  for (int i = 0; i < 50; ++i) {
    const S3DVector eye{spread(random), spread(random), spread(random)};
    const S3DVector target{spread(random), spread(random), spread(random)};
    const S3DVector up{spread(random), spread(random), spread(random)};
    S3DMatrix m;
    S3DVector camera;
    m.SetCameraAngle(camera, target, eye, up);
    const S3DVector d = m * (target - eye);
    EXPECT_NEAR(d.x, 0.0, 1e-9);
    EXPECT_NEAR(d.y, 0.0, 1e-9);
    EXPECT_NEAR(d.z, (target - eye).Length(), 1e-9);
    EXPECT_NEAR(m.Determinant(), 1.0, 1e-12);
    const S3DVector u = m * up;
    EXPECT_NEAR(u.x, 0.0, 1e-9);
    EXPECT_LE(u.y, 0.0);
    const S3DVector c = m * eye;
    EXPECT_NEAR(camera.x, c.x, 1e-12);
    EXPECT_NEAR(camera.z, c.z, 1e-12);
  }
}

TEST(S3DRenderContextCamera, SkipsTheRotationsItCannotAim) {
  TestContext rc;
  // Straight up: only the x rotation (sine -1, cosine 0); the up vector +z
  // then lies on screen -y already, so no roll.
  rc.SetCameraAngleVector(S3DVector{1, 5, 2}, S3DVector{1, 0, 2}, S3DVector{0, 0, 1});
  S3DMatrix m;
  S3DVector v;
  rc.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(1, 0, 0, 0, 0, -1, 0, 1, 0), 1e-15);
  EXPECT_NEAR(v.y, -2.0, 1e-12);
  EXPECT_NEAR(v.z, 0.0, 1e-12);
  // The same view with up along -z rolls half a turn.
  rc.SetCameraAngleVector(S3DVector{1, 5, 2}, S3DVector{1, 0, 2}, S3DVector{0, 0, -1});
  rc.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(-1, 0, 0, 0, 0, 1, 0, 1, 0), 1e-15);
  // The up vector along the view: no roll, plain aiming.
  rc.SetCameraAngleVector(S3DVector{0, 0, 10}, S3DVector{}, S3DVector{0, 0, 3});
  rc.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(), 0.0);
  // Eye on the target: nothing to aim, the identity and v = eye.
  rc.SetCameraAngleVector(S3DVector{4, 4, 4}, S3DVector{4, 4, 4}, S3DVector{0, 0, 0});
  rc.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(), 0.0);
  EXPECT_EQ(v.x, 4.0);
  // NaN input gives NaN or skipped rotations, never a crash.
  rc.SetCameraAngleVector(S3DVector{kNaN, 0, 0}, S3DVector{}, S3DVector{0, -1, 0});
}

TEST(S3DRenderContextCamera, RollAngleTurnsTheScreen) {
  TestContext rc;
  rc.SetCameraAngle(S3DVector{0, 0, 10}, S3DVector{0, 0, -512}, 90.0);
  S3DMatrix m;
  S3DVector v;
  rc.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1), 1e-15);
  EXPECT_NEAR(v.z, -512.0, 1e-12);
  // A world point on +x now shows below the centre.
  S2DVector out;
  ASSERT_TRUE(rc.GetProjectedPosition(out, S3DVector{100, 0, 0}));
  EXPECT_NEAR(out.x, 320.0, 1e-9);
  EXPECT_NEAR(out.y, 340.0, 1e-9);
}

TEST(S3DRenderContextCamera, InverseCameraTransformationGivesCameraCoordinates) {
  TestContext rc;
  rc.SetCameraAngleVector(S3DVector{3, -7, 40}, S3DVector{10, 20, -30}, S3DVector{0, -1, 0});
  const S3DColor tint{0x40404040u, 0};
  rc.SetInverseCameraTransformation(&tint, 7);
  // A point given in camera coordinates projects as it stands.
  S2DVector out;
  ASSERT_TRUE(rc.GetProjectedPosition(out, S3DVector{100, -50, 512}));
  EXPECT_NEAR(out.x, 420.0, 1e-9);
  EXPECT_NEAR(out.y, 190.0, 1e-9);
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = 0;
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(c, tint);
  EXPECT_EQ(t, 7);
}

using ShadowMapInfo = S3DRenderContextInterface::ShadowMapInfo;

TEST(S3DRenderContextShadowMap, VectorLightGivesParallelProjection) {
  TestContext rc;
  S3DLightEntry light;
  light.typeLight = lightTypeVector | lightShadowMapping;
  light.vecDirection = {0.0f, 2.0f, 0.0f, 0.0f};  // straight down (+y), not unit
  ShadowMapInfo info;
  ASSERT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{10, 0, 5}, MGLSize(256, 128), 900.0, 1000.0, 4.0, 10.0,
                                      5000.0, -3.0, 2.0, 0.0, 0.0),
            0);
  EXPECT_EQ(info.zPersScreen, 0.0f);
  EXPECT_EQ(info.zPersScale, 0.25f);
  EXPECT_EQ(info.vLight.x, 10.0f);
  EXPECT_EQ(info.vLight.y, -1000.0f);
  EXPECT_EQ(info.vLight.w, 0.0f);
  EXPECT_NEAR(info.vRay.y, 1.0f, 1e-6);
  EXPECT_EQ(info.fpFixErrorGap, 0.125f);
  EXPECT_EQ(info.fpVarErrorGap, 4.0f);
  EXPECT_EQ(info.zPersFar, 5000.0f);
  // min(c, 0 / 4) = 0; c = 10 is not above a quarter of 1000.
  EXPECT_EQ(info.zPersNear, 0.0f);
  for (uint32_t w : info.nReserved) EXPECT_EQ(w, 0u);
  // The map's origin is half a map from the light along both axes.
  const S3DVector corner = S3DVector{info.vLight.x, info.vLight.y, info.vLight.z} -
                           S3DVector{info.vAxisX.x, info.vAxisX.y, info.vAxisX.z} * 128.0 -
                           S3DVector{info.vAxisY.x, info.vAxisY.y, info.vAxisY.z} * 64.0;
  EXPECT_NEAR(info.vTarget.x, corner.x, 1e-3);
  EXPECT_NEAR(info.vTarget.z, corner.z, 1e-3);

  // The context renders from the light.
  float screen[3];
  double zScale = 0, aspect = 0;
  rc.GetProjectionScreen(screen, zScale, aspect);
  EXPECT_EQ(screen[0], 128.0f);
  EXPECT_EQ(screen[1], 64.0f);
  EXPECT_EQ(screen[2], 0.0f);
  EXPECT_EQ(zScale, 0.25);
  EXPECT_EQ(aspect, 1.0);
  EXPECT_EQ(rc.GetZClipMax(), 5000.0);
  S3DMatrix camera, fromRecord;
  S3DVector v;
  rc.GetCamera(camera, v);
  info.GetCameraMatrix(fromRecord);
  ExpectMatrixNear(fromRecord, camera, 1e-6);
  // The light's direction looks into the screen.
  const S3DVector down = camera * S3DVector{0, 1, 0};
  EXPECT_NEAR(down.z, 1.0, 1e-12);
}

TEST(S3DRenderContextShadowMap, PointAndSpotLightsAimFromTheirPosition) {
  TestContext rc;
  S3DLightEntry light;
  light.typeLight = lightTypePoint;
  light.vecPosition = {0.0f, -100.0f, 0.0f, 1.0f};
  ShadowMapInfo info;
  ASSERT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{100, 0, 0}, MGLSize(512, 512), 700.0, 0, 0, 500.0,
                                      3000.0, 0, 0, 0, 0),
            0);
  EXPECT_EQ(info.zPersScreen, 700.0f);
  EXPECT_EQ(info.zPersScale, 1.0f);
  EXPECT_EQ(info.vLight.y, -100.0f);
  EXPECT_NEAR(info.vRay.x, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(info.vRay.y, std::sqrt(0.5), 1e-6);
  // c = 500 is above a quarter of the distance (35.36): that quarter.
  EXPECT_NEAR(info.zPersNear, std::sqrt(20000.0) / 4, 1e-4);
  S3DMatrix camera, fromRecord;
  S3DVector v;
  rc.GetCamera(camera, v);
  info.GetCameraMatrix(fromRecord);
  ExpectMatrixNear(fromRecord, camera, 1e-6);

  // A spot light aims along its own direction, tilted and turned maps
  // keep the record and the camera in step.
  light.typeLight = lightTypeSpot;
  light.vecDirection = {0.0f, 0.0f, 3.0f, 0.0f};
  ASSERT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{100, 0, 0}, MGLSize(64, 64), 700.0, 0, 0, 1.0, 3000.0,
                                      0, 0, 30.0, 45.0),
            0);
  EXPECT_EQ(info.zPersNear, 1.0f);
  rc.GetCamera(camera, v);
  info.GetCameraMatrix(fromRecord);
  ExpectMatrixNear(fromRecord, camera, 1e-6);
  const S3DVector position = camera * S3DVector{0, -100, 0};
  EXPECT_NEAR(v.y, position.y, 1e-9);
}

TEST(S3DRenderContextShadowMap, RefusesWithoutTouchingTheContext) {
  TestContext rc;
  rc.SetCamera(S3DMatrix(3.0, 3.0, 3.0), S3DVector{1, 2, 3});
  S3DLightEntry light;
  ShadowMapInfo info;
  info.zPersFar = 9.0f;
  EXPECT_EQ(info.SetShadowMappingInfo(nullptr, light, S3DVector{}, MGLSize(4, 4), 1, 1, 1, 1, 1, 0, 0, 0, 0), 3);
  EXPECT_EQ(info.zPersFar, 9.0f);  // not even cleared
  for (uint32_t kind : {lightTypeAmbient, lightTypeFog, lightTypeAmbientMul, 0u, 3u, 255u}) {
    light.typeLight = kind | lightShadowMapping;
    info.zPersFar = 9.0f;
    EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(4, 4), 1, 1, 1, 1, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(info.zPersFar, 0.0f);
  }
  // Values that give no projection: a vector light with depth scale 0, NaN
  // and infinite targets and distances.
  light.typeLight = lightTypeVector;
  light.vecDirection = {0.0f, 1.0f, 0.0f, 0.0f};
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(4, 4), 1, 10, 0.0, 1, 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{kNaN, 0, 0}, MGLSize(4, 4), 1, 10, 1, 1, 1, 0, 0, 0, 0),
            1);
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(4, 4), 1, kInf, 1, 1, 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(4, 4), 1, 10, 1, 1, kNaN, 0, 0, 0, 0), 1);
  light.typeLight = lightTypePoint;
  light.vecPosition = {std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{}, MGLSize(4, 4), 1, 1, 1, 1, 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(info.vLight.x, 0.0f);
  S3DMatrix m;
  S3DVector v;
  rc.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(3.0, 3.0, 3.0), 0.0);
  EXPECT_EQ(v.z, 3.0);
  float screen[3];
  double zScale = 0, aspect = 0;
  rc.GetProjectionScreen(screen, zScale, aspect);
  EXPECT_EQ(screen[2], 512.0f);
  EXPECT_EQ(rc.GetZClipMax(), 3000.0);
}

TEST(S3DRenderContextShadowMap, LightOnItsTargetStillGivesAProjection) {
  TestContext rc;
  S3DLightEntry light;
  light.typeLight = lightTypePoint;
  light.vecPosition = {5.0f, 5.0f, 5.0f, 0.0f};
  ShadowMapInfo info;
  EXPECT_EQ(info.SetShadowMappingInfo(&rc, light, S3DVector{5, 5, 5}, MGLSize(0, 0), 100, 0, 0, 1, 100, 0, 0, 0, 0),
            0);
  EXPECT_EQ(info.vRay.z, 1.0f);  // no direction: the identity looks along +z
  EXPECT_EQ(info.vTarget.x, 5.0f);
}

TEST(S3DRenderContextInterface, DefaultSlots) {
  TestContext rc;
  EXPECT_EQ(rc.FlushAndSignal(0x1, nullptr), 20);
  EXPECT_EQ(rc.FlushAndSignal(0x2, nullptr), 10);
  EXPECT_EQ(rc.finishes, 1);
  EXPECT_EQ(rc.flushes, 1);
  MSystem::SSignalEvent* event = MSystem::SSignalEvent::NewSignalEvent(0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(rc.FlushAndSignal(0xFFFFFFFF, event), 20);
  EXPECT_NE(event->GetValue(), 0);
  delete event;

  int seen = 0;
  auto procedure = [](S3DRenderContextInterface* context, void* user) -> int32_t {
    *static_cast<int*>(user) = context->CurrentParallaxView() + 100;
    return 42;
  };
  EXPECT_EQ(rc.InvokeProcedure(procedure, &seen), 42);
  EXPECT_EQ(seen, 99);
  EXPECT_EQ(rc.InvokeProcedure(nullptr, &seen), 1);
  EXPECT_EQ(rc.ReservedOperation(0xFFFFFFFF, 7), 0);
  EXPECT_EQ(rc.GetRenderDevice(0), nullptr);
  EXPECT_EQ(rc.SetRenderDevice(nullptr, 0, 0), 1);

  // Multi targets are copied; a lying count with no list is none.
  EXPECT_EQ(rc.AttachMultiTargetImages(nullptr, 5), 0);
  uint32_t count = 9;
  EXPECT_EQ(rc.GetMultiTargetImages(&count), nullptr);
  EXPECT_EQ(count, 0u);
  // The context links to the images it keeps: they are real objects.
  static MGLSmartImage first, third;
  {
    MGLImageObject* targets[3] = {&first, nullptr, &third};
    ASSERT_EQ(rc.AttachMultiTargetImages(targets, 3), 0);
    targets[0] = nullptr;  // the caller's array may change or go
  }
  MGLImageObject* const* kept = rc.GetMultiTargetImages(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(kept[0], &first);
  EXPECT_EQ(kept[2], &third);
  MGLImageObject* many[65] = {};
  EXPECT_EQ(rc.AttachMultiTargetImages(many, 65), 3);
  EXPECT_EQ(rc.GetMultiTargetImages(&count), kept);  // refused: kept
  EXPECT_EQ(rc.GetMultiTargetImages(nullptr), kept);
  // While the flag is set matrix 0 is given as kept; without it the view
  // port's frustum.
  S4DFloatMatrix pers;
  ASSERT_TRUE(rc.GetPerspectiveMatrix(pers));
  EXPECT_FLOAT_EQ(pers.m[0][0], 1.6f);
  S4DFloatMatrix right;
  right.m[0][0] = 7.0f;
  S4DFloatMatrix left;
  left.m[0][0] = 8.0f;
  rc.SetPerspectiveMatrix(stereoViewRight, right, true);
  rc.SetPerspectiveMatrix(stereoViewLeft, left, true);
  rc.SelectParallaxView(stereoViewLeft);
  ASSERT_TRUE(rc.GetPerspectiveMatrix(pers));
  EXPECT_EQ(pers.m[0][0], 7.0f);
  rc.EnablePerspectiveMatrix(false);
  ASSERT_TRUE(rc.GetPerspectiveMatrix(pers));
  EXPECT_FLOAT_EQ(pers.m[0][0], 1.6f);
  // Any other view index sets both.
  S4DFloatMatrix both;
  both.m[0][0] = 9.0f;
  rc.SetPerspectiveMatrix(12345, both, true);
  ASSERT_TRUE(rc.GetPerspectiveMatrix(pers));
  EXPECT_EQ(pers.m[0][0], 9.0f);
}

class DeletionMark : public ZSLObject {
 public:
  explicit DeletionMark(int* count) : m_pCount(count) {}
  ~DeletionMark() override { ++*m_pCount; }

 private:
  int* m_pCount;
};

TEST(S3DRenderContextProxy, ForwardsTheThreeDSlots) {
  auto* inner = new TestContext;
  S3DRenderContext proxy(inner, true);
  proxy.SetCamera(S3DMatrix(), S3DVector{0, 0, -512});
  S2DVector out;
  ASSERT_TRUE(proxy.GetProjectedPosition(out, S3DVector{100, 0, 0}));
  EXPECT_DOUBLE_EQ(out.x, 420.0);
  EXPECT_TRUE(proxy.IsSphereIntoView(S3DVector{}, 1));
  proxy.SetZClipRange(1, 2);
  EXPECT_EQ(inner->GetZClipMax(), 2.0);
  proxy.EnableFog(true);
  EXPECT_TRUE(inner->IsFogEnabled());
  proxy.SetMatrixTransformation(S3DMatrix(), S3DVector{5, 0, 0});
  ASSERT_EQ(proxy.PushTransformation(), 0);
  proxy.SetMatrixTransformation(S3DMatrix(), S3DVector{6, 0, 0});
  ASSERT_EQ(proxy.PopTransformation(), 0);
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = 0;
  proxy.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.x, 5.0);
  EXPECT_EQ(proxy.FlushAndSignal(1, nullptr), 20);
  int deleted = 0;
  proxy.AddTemporaryObject(new DeletionMark(&deleted));
  EXPECT_EQ(deleted, 0);  // kept until the target is let go
  proxy.DetachTargetImage();
  EXPECT_EQ(deleted, 1);
}

TEST(S3DRenderContextProxy, WithoutAnInnerContext) {
  S3DRenderContext proxy;
  S2DVector out;
  EXPECT_FALSE(proxy.GetProjectedPosition(out, S3DVector{0, 0, 512}));
  EXPECT_FALSE(proxy.IsSphereIntoView(S3DVector{}, 1e9));
  S3DMatrix m(2.0, 2.0, 2.0);
  S3DVector v{1, 1, 1};
  proxy.GetCamera(m, v);
  ExpectMatrixNear(m, S3DMatrix(), 0.0);
  EXPECT_EQ(v.x, 0.0);
  S3DColor c{};
  int32_t t = 3;
  proxy.GetMatrixTransformation(m, v, c, t);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(proxy.AddTriangleStrip(nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(proxy.SetLightEntries(nullptr, 0), 3);
  ShadowMapInfo info;
  EXPECT_EQ(proxy.SetShadowMap(0, nullptr, info, nullptr), 3);
  uint32_t count = 4;
  EXPECT_EQ(proxy.GetMultiTargetImages(&count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(proxy.GetRenderDevice(0), nullptr);
  EXPECT_EQ(proxy.SetRenderDevice(nullptr, 0, 0), 1);
  int deleted = 0;
  proxy.AddTemporaryObject(new DeletionMark(&deleted));
  EXPECT_EQ(deleted, 1);
  int seen = 0;
  EXPECT_EQ(proxy.InvokeProcedure([](S3DRenderContextInterface*, void* u) -> int32_t {
    *static_cast<int*>(u) = 1;
    return 0;
  }, &seen), 0);
  EXPECT_EQ(seen, 1);
  // The projection set before an inner context arrives is read back.
  const float screen[3] = {1, 2, 3};
  proxy.SetProjectionScreen(screen, 4, 5);
  float back[3];
  double zScale = 0, aspect = 0;
  proxy.GetProjectionScreen(back, zScale, aspect);
  EXPECT_EQ(back[2], 3.0f);
  EXPECT_EQ(aspect, 5.0);
}

using S3DRenderContextHeap = HeapBalancedTest;

TEST_F(S3DRenderContextHeap, SavedMatricesAreFreedWithTheContext) {
  auto* rc = new TestContext;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rc->PushTransformation(), 0);
  delete rc;
}

}  // namespace
}  // namespace MirelGL
