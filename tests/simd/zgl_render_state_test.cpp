/*
 * Drives a render kernel through its table of function pointers and checks the state that the
 * calls leave in its fields. Every test starts with a fresh kernel and a 640 x 480 target, which
 * it attaches only if it needs one. Setters turn their arguments into derived values, and the
 * expected numbers pin down that arithmetic. Order matters: an attach resets the lights and picks
 * the processor forms again, so lights are set after it.
 */
#include "simd/zgl_render_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/simd/processor_forms.h"

namespace zgl_render_state_test {

// The image description points into the vector beside it, so the pixels must keep their size and
// place while a kernel has the target attached.
struct Target {
  std::vector<uint32_t> pixels;
  ZGL_IMAGE_INFO info{};
  Target(int w, int h) : pixels(size_t(w) * h) {
    info.size = ZGL_IMAGE_INFO_PLAIN;
    info.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    info.width = w;
    info.height = h;
    info.bitsPerPixel = 32;
    // Rows have no padding: 640 pixels give 2560 bytes, and 480 such rows fill the vector exactly.
    info.pitch = w * 4;
    info.imageBytes = info.pitch * h;
  }
};

class RenderStateTest : public FormsTest {
 protected:
  void SetUp() override { r = zglCreateRenderKernel(); ASSERT_NE(r, nullptr); }
  void TearDown() override { r->slots.Release(r); }
  RenderKernelTable* r = nullptr;
  // The kernel keeps a pointer to this description, not a copy, so it has to outlive the
  // attachment. As a fixture member it is destroyed after TearDown.
  Target target{640, 480};
};

TEST_P(RenderStateTest, AttachWithoutProjectionCentresOnTheTargetPlusOrigin) {
  ZGL_POINT origin{5, 7};
  r->paint.SetOrigin(&r->paint, &origin);
  EXPECT_EQ(r->slots.AttachTarget(r, &target.info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(r->projection[0], 320.0f);
  EXPECT_EQ(r->projection[1], 240.0f);
  EXPECT_EQ(r->projection[2], 640.0f);
  EXPECT_EQ(r->workingProjection[0], 325.0f);
  EXPECT_EQ(r->workingProjection[1], 247.0f);
  EXPECT_EQ(r->workingProjection[2], 640.0f);
  EXPECT_EQ(r->slots.GetProjection(r), r->projection);
  EXPECT_EQ(r->paint.target, &target.info);  // the embedded paint context is attached
  EXPECT_NE(r->paint.spanList, nullptr);
  EXPECT_NE(r->depthRow, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r->pixelPairs) % 16, 0u);
  EXPECT_NE(r->rowClaims, nullptr);
  // The origin replaces the earlier one instead of adding to it: 320 - 20 = 300 and 240 + 30 =
  // 270, with no new attach.
  ZGL_POINT moved{-20, 30};
  r->paint.SetOrigin(&r->paint, &moved);
  EXPECT_EQ(r->workingProjection[0], 300.0f);
  EXPECT_EQ(r->workingProjection[1], 270.0f);

  const float given[3] = {100, 50, 200};
  r->slots.AttachTarget(r, &target.info, nullptr, nullptr, given);
  EXPECT_EQ(r->projection[0], 100.0f);
  // The origin survives the attach: 100 - 20 = 80.
  EXPECT_EQ(r->workingProjection[0], 80.0f);
  EXPECT_EQ(r->workingProjection[2], 200.0f);
}

TEST_P(RenderStateTest, AttachChoosesTheFormsOfTheProcessorFlagsNow) {
  // Read before any attach, so this is the form picked at creation; under SSE it is the SSE one.
  auto* plainTransform = r->slots.TransformVertices;
  qlnDisableProcessorType(QLN_PROCESSOR_SSE);
  r->slots.AttachTarget(r, &target.info, nullptr, nullptr, nullptr);
  EXPECT_EQ(r->slots.TransformVertices, zglPlainTransformVertices);
  EXPECT_EQ(plainTransform, Sse() ? zglSseTransformVertices : zglPlainTransformVertices);
}

TEST_P(RenderStateTest, RenderFlagsDeriveMaskAndForcedBits) {
  r->slots.SetRenderFlags(r, 0x100 | 0x74 | 0x2);
  const bool sse2 = g_qlnProcessorFlags & QLN_PROCESSOR_SSE2;
  EXPECT_EQ(static_cast<uint32_t>(r->slots.GetRenderFlags(r)), sse2 ? 0x176u : 0x76u);
  // The mask is ~0x70. Of the flags 0x176 just 0x4 is forced, because 0x70 is held back and 0x100
  // and 0x2 are not forced bits.
  EXPECT_EQ(r->primitiveMask, 0xffffff8fu);  // no ray options allow 0x10-0x40
  EXPECT_EQ(r->forcedBits, 0x4u);
  // Set before SetRenderFlags, which derives the mask from it. Now 0x10 and 0x20 get through and
  // 0x40 stays barred, so 0x74 forces 0x34.
  r->rayOptions = 0x11;
  r->slots.SetRenderFlags(r, 0x74);
  EXPECT_EQ(r->primitiveMask, ~(0x400u | 0x40u));
  EXPECT_EQ(r->forcedBits, 0x34u);
}

TEST_P(RenderStateTest, ScaleComesBeforeTheRotationInThePlainFormAndAfterInSse) {
  // A quarter turn about z: (x, y) -> (-y, x).
  const float m[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  const float t[3] = {10, 20, 30};
  // Only x is scaled, because a uniform scale gives the same result on either side of the
  // rotation.
  const float s[3] = {2, 1, 1};
  r->slots.SetTransform(r, m, t, s);
  alignas(16) float in[8] = {1, 0, 0, 0, 0, 1, 0, 0};
  // The fill shows whether the fourth float is written. In the plain result the fifth value is
  // also 9, but computed: 10 - 1.
  alignas(16) float out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  r->slots.TransformVertices(r, out, in, 2);
  if (Sse()) {
    // Rotated then x doubled: (1,0,0) -> (0,1,0); (0,1,0) -> (-1,0,0) -> (-2,0,0).
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{10, 21, 30, 0, 8, 20, 30, 0}));
  } else {
    // x doubled then rotated: (2,0,0) -> (0,2,0); fourth float kept.
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{10, 22, 30, 9, 9, 20, 30, 9}));
  }
}

TEST_P(RenderStateTest, LightsBuildSumsFogAndRecords) {
  E3D_PROJECTOR projector{{1, 2, 3, 0}, {0, 0, 2, 0}, {0, 0, 13, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, nullptr, 0.01f, 0.5f};
  E3D_LIGHT_DESC lights[] = {
      {E3D_LIGHT_AMBIENT, {10, 20, 30}, 0, 0, {0, 0, 0}, nullptr},
      {E3D_LIGHT_AMBIENT_PLUS_ONE, {10, 20, 30}, 0, 0, {0, 0, 0}, nullptr},
      {E3D_LIGHT_FOG, {1, 2, 3}, 64, 100, {0, 0, 0}, nullptr},
      {E3D_LIGHT_DIRECTIONAL | E3D_LIGHT_HAS_PROJECTOR, {200, 100, 255}, 0.5f, 0, {0, 3, 4}, &projector},
      {E3D_LIGHT_POINT, {7, 8, 9}, 2.0f, 0, {4, 5, 6}, nullptr},
      {9, {1, 1, 1}, 0, 0, {0, 0, 0}, nullptr},  // unknown type: ignored
  };
  r->slots.AttachTarget(r, &target.info, nullptr, nullptr, nullptr);
  EXPECT_EQ(r->slots.SetLights(r, 0, 6, lights), 0);
  // Both ambient lights add up, the second with one more per channel: 10 + 11 = 21.
  EXPECT_EQ(r->ambientSums[0], 21);
  EXPECT_EQ(r->ambientSums[1], 41);
  EXPECT_EQ(r->ambientSums[2], 61);
  EXPECT_EQ(r->ambientFactors[0], 256);
  EXPECT_EQ(r->fogScale, 4.0f);
  EXPECT_EQ(r->fogStart, 100.0f);
  EXPECT_EQ(r->fogColour[2], 3);
  ASSERT_EQ(r->directionalCount, 1);
  const E3D_DIRECTIONAL_LIGHT& d = r->directionalLights[0];
  EXPECT_EQ(d.dir[1], 154);  // 3/5 * 256 = 153.6
  EXPECT_EQ(d.dir[2], 205);
  EXPECT_EQ(d.color[0], 100);
  // Intensity is multiplied in and the fraction dropped: 255 x 0.5 = 127.5 gives 127. Point lights
  // keep colour and intensity apart.
  EXPECT_EQ(d.color[2], 127);
  EXPECT_FLOAT_EQ(d.dirf[2], 204.8f);
  EXPECT_EQ(d.unitDirection[2], 1.0f);
  // Measured along the unit z direction from (1, 2, 3) to (0, 0, 13): 13 - 3 = 10.
  EXPECT_EQ(d.planeDistance, 10.0f);
  EXPECT_EQ(d.slopeBias, 0.5f);
  ASSERT_EQ(r->pointCount, 1);
  EXPECT_EQ(r->pointLights[0].intensity, 2.0f);
  EXPECT_EQ(r->pointLights[0].color[1], 8);

  // A new attach resets the lights and the light matrix.
  const float m[12] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0};
  r->slots.SetLightMatrix(r, m, nullptr);
  // The diagonal entry 4 is stored as its reciprocal.
  EXPECT_EQ(r->lightMatrix[5], 0.25f);
  r->slots.AttachTarget(r, &target.info, nullptr, nullptr, nullptr);
  EXPECT_EQ(r->directionalCount, 0);
  EXPECT_EQ(r->lightMatrix[5], 1.0f);
}

TEST_P(RenderStateTest, InheritStateIntersectsTheClipAndSharesTheLights) {
  E3D_LIGHT_DESC light{E3D_LIGHT_POINT, {1, 2, 3}, 1, 0, {0, 0, 0}, nullptr};
  ZGL_RECT clip(0, 0, 99, 99);
  r->slots.AttachTarget(r, &target.info, &clip, nullptr, nullptr);
  r->slots.SetLights(r, 0, 1, &light);
  r->slots.SetDepthRange(r, 2.0f, 500.0f);
  RenderKernelTable* w = zglCreateRenderKernel();
  ASSERT_NE(w, nullptr);
  ZGL_RECT band(50, 90, 200, 120);
  EXPECT_EQ(w->slots.InheritState(w, r, &band), 0);
  EXPECT_EQ(w->paint.clip.left, 50);
  EXPECT_EQ(w->paint.clip.top, 90);
  EXPECT_EQ(w->paint.clip.right, 99);
  EXPECT_EQ(w->paint.clip.bottom, 99);
  // The same pointer, not equal contents: the worker borrows the array, so the source must outlive
  // its use.
  EXPECT_EQ(w->pointLights, r->pointLights);
  EXPECT_EQ(w->farPlane, 500.0f);
  ZGL_RECT outside(0, 200, 99, 300);
  // Rows 200 to 300 miss the clip's 0 to 99, so the call returns 1 and leaves a clip of no height.
  EXPECT_EQ(w->slots.InheritState(w, r, &outside), 1);
  EXPECT_EQ(w->paint.clip.bottom, w->paint.clip.top);
  w->slots.Release(w);
  EXPECT_EQ(r->pointLights[0].color[2], 3);  // still the source's
}

// TEST_P bodies run only when instantiated; without this line the suite would test nothing.
INSTANTIATE_FORMS(RenderStateTest);

}  // namespace
