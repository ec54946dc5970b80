// The parameter context every renderer derives from: initial values, the
// one transformation stack with its saved render-buffer state, the
// perspective matrix, lights, shadow maps, optional features, mesh and
// triangle drawing through DrawImage, the replay into another context and
// the stereo and 2D-in-space helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "material_test_support.h"
#include "support/heap_balance.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_heap.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_render_parameter_context_test {

// Records the DrawImage calls and the slots a replay goes through.
class RecordingContext : public test_support::DrawlessParameterContext {
 public:
  // One recorded DrawImage call. The affine and the vertices are copied, because the caller may
  // build them in locals that are gone once the call returns. The clip rectangle is kept as the
  // bare pointer, so a test can check that the very same rectangle was passed on, but must not
  // read through it later.
  struct Draw {
    uint32_t flags;
    MGLAffine affine;
    std::vector<float> vertices;
    const MGLImageRect* clip;
  };
  // A null pAffine is recorded as a default affine and null vertices as an empty vector. The
  // vertices are x, y pairs, so countVertex points take 2 * countVertex floats: a triangle leaves
  // 6.
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject*, const MGLImageRect* clip) override {
    Draw d{param.nFlags, param.pAffine ? *param.pAffine : MGLAffine(), {}, clip};
    if (param.pVertices) d.vertices.assign(param.pVertices, param.pVertices + 2 * param.countVertex);
    draws.push_back(d);
    return 0;
  }
  // Flush answers 10 and Finish 20, so the result of a method that ends in one of them tells which
  // one it was, without looking into the call list.
  int32_t Flush() override {
    calls.push_back("Flush");
    return 10;
  }
  int32_t Finish() override {
    calls.push_back("Finish");
    return 20;
  }

  // This and the overrides below log the call and then run the base version by its qualified name.
  // The qualification is needed: a plain call would be virtual and recurse into the override.
  // Without the base call the parameters would not be kept, and the getters the tests read back
  // would show the initial values.
  void SetPaintFlags(uint64_t flags) override {
    calls.push_back("SetPaintFlags");
    S3DRenderParameterContext::SetPaintFlags(flags);
  }
  int32_t SetRayTracingParameter(const void* p) override {
    calls.push_back("SetRayTracingParameter");
    return S3DRenderParameterContext::SetRayTracingParameter(p);
  }
  // The flags are logged in decimal, so a call with 0x200 reads "SetEnvironmentMappingImage 512"
  // in the list.
  int32_t SetEnvironmentMappingImage(MGLImageObject* image, uint32_t flags) override {
    calls.push_back("SetEnvironmentMappingImage " + std::to_string(flags));
    return S3DRenderParameterContext::SetEnvironmentMappingImage(image, flags);
  }
  int32_t SetEnvironmentMappingMatrix(const S3DFloatMatrix& m) override {
    calls.push_back("SetEnvironmentMappingMatrix");
    return S3DRenderParameterContext::SetEnvironmentMappingMatrix(m);
  }
  int32_t SetOptionalFeature(int32_t kind, int32_t flags, const void* data, uint32_t size) override {
    calls.push_back("SetOptionalFeature " + std::to_string(kind));
    return S3DRenderParameterContext::SetOptionalFeature(kind, flags, data, size);
  }
  int32_t SetProjectionScreen(const float screen[3], double zScale, double aspect) override {
    calls.push_back("SetProjectionScreen");
    return S3DRenderParameterContext::SetProjectionScreen(screen, zScale, aspect);
  }
  void SetCamera(const S3DMatrix& m, const S3DVector& v) override {
    calls.push_back("SetCamera");
    S3DRenderParameterContext::SetCamera(m, v);
  }
  int32_t SetParallax(double a, double b, double c) override {
    calls.push_back("SetParallax");
    return S3DRenderParameterContext::SetParallax(a, b, c);
  }
  void SetZClipRange(double a, double b) override {
    calls.push_back("SetZClipRange");
    S3DRenderParameterContext::SetZClipRange(a, b);
  }
  // Only the view number goes into the log. The replay test counts the entries for views 0 and 1
  // apart by it.
  void SetPerspectiveMatrix(int32_t view, const S4DFloatMatrix& m, bool flag) override {
    calls.push_back("SetPerspectiveMatrix " + std::to_string(view));
    S3DRenderParameterContext::SetPerspectiveMatrix(view, m, flag);
  }
  void EnablePerspectiveMatrix(bool flag) override {
    calls.push_back("EnablePerspectiveMatrix");
    S3DRenderParameterContext::EnablePerspectiveMatrix(flag);
  }
  // The lights are copied as they arrive, before the base class sorts them by type, so a test can
  // check which slot each one was sent in. A null array leaves the copy empty whatever the count
  // says.
  int32_t SetLightEntries(const S3DLightEntry* lights, uint32_t count) override {
    calls.push_back("SetLightEntries");
    given.clear();
    if (lights) given.assign(lights, lights + count);
    return S3DRenderParameterContext::SetLightEntries(lights, count);
  }
  int32_t SetShadowMap(int32_t id, MGLImageObject* depth, const ShadowMapInfo& info, MGLImageObject* second) override {
    calls.push_back("SetShadowMap");
    return S3DRenderParameterContext::SetShadowMap(id, depth, info, second);
  }
  void SetFog(uint32_t rgb, double n, double f) override {
    calls.push_back("SetFog");
    S3DRenderParameterContext::SetFog(rgb, n, f);
  }
  void EnableFog(bool flag) override {
    calls.push_back("EnableFog");
    S3DRenderParameterContext::EnableFog(flag);
  }
  int32_t SelectParallaxView(int32_t view) override {
    calls.push_back("SelectParallaxView");
    return S3DRenderParameterContext::SelectParallaxView(view);
  }

  std::vector<Draw> draws;
  // Call names in the order received. Tests compare the whole vector, so a new logging override
  // that takes part in a replay changes the expected list.
  std::vector<std::string> calls;
  // The array of the last SetLightEntries call only; each call clears it first.
  std::vector<S3DLightEntry> given;
};

// Distinct images by number: the context links to the images it keeps, so
// they are real objects (never drawn).
MGLImageObject* FakeImage(uintptr_t n) {
  // Static, so the images outlive the contexts of every test that links to them. Numbers wrap at
  // 16: FakeImage(1) and FakeImage(17) are the same object, so numbers meant to be distinct have
  // to stay below 16.
  static MGLSmartImage images[16];
  return &images[n % 16];
}

// The fields not set here keep the defaults of S3DLightEntry.
S3DLightEntry Light(uint32_t type, uint32_t rgb, float brightness = 1.0f) {
  S3DLightEntry e;
  e.typeLight = type;
  e.rgbColor = rgb;
  e.fpBrightness = brightness;
  return e;
}

// Every field the same, the mask and the border included.
bool SameState(const OptionalContextSet& a, const OptionalContextSet& b) {
  // IsEqual leaves nOptionMask out (a copy with mask 0 still equals its source in the
  // OptionalFeatures test), so the mask has to be compared here by itself.
  return a.IsEqual(b) && a.nOptionMask == b.nOptionMask && a.opbBorder.rgbBorder == b.opbBorder.rgbBorder &&
         a.opbBorder.aThickness == b.opbBorder.aThickness && a.opbBorder.bThickness == b.opbBorder.bThickness;
}

void ExpectMatrixNear(const S3DMatrix& a, const S3DMatrix& b, double tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

using S3DRenderParameterContextTest = HeapBalancedTest;

TEST_F(S3DRenderParameterContextTest, StartsWithItsInitialValues) {
  RecordingContext rc;
  EXPECT_EQ(rc.GetPaintFlags(), 16u);
  float screen[3];
  double zScale = 0, aspect = 0;
  rc.GetProjectionScreen(screen, zScale, aspect);
  // The screen centre (320, 240) and distance 512 are what the later tests calculate with: the
  // perspective scale 512 / 320 = 1.6 and the plane offset of -320 both come from here.
  EXPECT_EQ(screen[0], 320.0f);
  EXPECT_EQ(screen[1], 240.0f);
  EXPECT_EQ(screen[2], 512.0f);
  EXPECT_EQ(zScale, 1.0);
  EXPECT_EQ(aspect, 1.0);
  double zMin = 0, zMax = 0;
  rc.GetZClipRange(zMin, zMax);
  // An exact comparison with the double 0.1: a range kept as float would read back as about
  // 0.1000000015 and fail.
  EXPECT_EQ(zMin, 0.1);
  EXPECT_EQ(zMax, 3000.0);
  EXPECT_EQ(rc.GetParallax(), 0.0);
  EXPECT_EQ(rc.GetZFocusRate(), 1.0);
  EXPECT_EQ(rc.CurrentParallaxView(), stereoViewAuto);
  EXPECT_EQ(rc.GetAmbientColor(), 0u);
  EXPECT_EQ(rc.GetAmbientMultiplier(), 0x00FFFFFFu);
  EXPECT_FALSE(rc.IsFogEnabled());
  EXPECT_EQ(rc.GetFogNear(), 0.0);  // set before any SetFog: a replay reads them
  EXPECT_EQ(rc.GetFogFar(), 0.0);
  EXPECT_EQ(rc.GetTargetImage(), nullptr);
  // Starts at 1 so that the 0 below can only come from the getter, which has to write the count
  // even when it returns null.
  uint32_t count = 1;
  EXPECT_EQ(rc.GetMultiTargetImages(&count), nullptr);
  EXPECT_EQ(count, 0u);

  const S3DRayTracingParameter& ray = rc.GetRayTracingParameter();
  EXPECT_EQ(ray.flags, 0u);
  EXPECT_EQ(ray.fpShadowDistance, 1000.0f);
  EXPECT_EQ(ray.fpSecondaryDistance, 10000.0f);
  EXPECT_EQ(ray.nRecursionDepth, 3);
  EXPECT_EQ(ray.nExtraHits, 1);

  OptionalContextSet state;
  // Cleared first, because a fresh OptionalContextSet already has the mask 511. The 511 expected
  // below thus proves that the getter writes the mask as well.
  state.nOptionMask = 0;
  ASSERT_EQ(rc.GetOptionalFeature(featureContextSet, 0, &state, kOptionalContextSetSize), 0);
  EXPECT_TRUE(SameState(state, OptionalContextSet()));
  EXPECT_EQ(state.nOptionMask, 511u);
  EXPECT_EQ(state.nShadingFlags, 0x402u);
  EXPECT_EQ(state.pShader, nullptr);
  EXPECT_EQ(state.opbBorder.bThickness, 1.0f);
  EXPECT_EQ(state.fpReserved, 4.0f);

  S3DEnvironmentMapping map;
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0, &map, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(map.pImage, nullptr);
  EXPECT_EQ(map.flags, 0u);
  EXPECT_FALSE(map.matTexture.Differs(S3DFloatMatrix()));
  // The flags argument of the getter selects the block: 0 the first map, 0x100 the second, 0x200
  // the third image. The second map starts with an all-zero matrix, unlike the first, whose matrix
  // equals a default-constructed one.
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0x100, &map, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(map.flags, 3u);  // 0x103 kept, given without 0x100
  EXPECT_FALSE(map.matTexture.Differs(S3DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0)));
  // A non-null value beforehand, so that the null read afterwards must have been written by the
  // call.
  map.pImage = FakeImage(1);
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0x200, &map, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(map.pImage, nullptr);  // the third image starts null
}

TEST_F(S3DRenderParameterContextTest, TransparencyCombinesOnTheStack) {
  struct Case {
    // Two transparencies combine by multiplying what they let through: 256 - (((256 - top) * (256
    // - appended)) >> 8). For 128 and 128 that is 128 * 128 >> 8 = 64, so 192. For 255 and 255 the
    // product 1 shifts down to 0, giving 256. The pair 128 and 300 shows that the result stays
    // capped at 256.
    int32_t top, appended, expected;
  } cases[] = {{128, 128, 192}, {128, 300, 256}, {0, 0, 0}, {0, 256, 256}, {64, 0, 64}, {255, 255, 256}};
  for (const Case& c : cases) {
    // A new context for each case, so no entry is left over from the case before.
    RecordingContext rc;
    ASSERT_EQ(rc.SetTransformation(MGLAffine(), c.top), 0);
    ASSERT_EQ(rc.AppendTransformation(MGLAffine(), c.appended), 0);
    EXPECT_EQ(rc.CurrentTransparency(), c.expected) << c.top << " + " << c.appended;
  }
  RecordingContext rc;
  EXPECT_EQ(rc.CurrentTransparency(), 0);
  rc.SetTransformation(MGLAffine(), 300);
  EXPECT_EQ(rc.CurrentTransparency(), 300);  // stored unchanged
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector(), nullptr, 300);
  EXPECT_EQ(rc.CurrentTransparency(), 256);  // the 3D setter caps it
  // An append on an empty stack is a set.
  RecordingContext empty;
  // The last two arguments are the translation, read back as a13 and a23.
  empty.AppendTransformation(MGLAffine(2, 0, 0, 2, 5, 6), 40);
  MGLAffine a;
  EXPECT_EQ(empty.CurrentAffine(&a), 0);
  EXPECT_EQ(a.a11, 2.0f);
  EXPECT_EQ(a.a23, 6.0f);
  EXPECT_EQ(empty.CurrentTransparency(), 40);
  // The affine is composed with the appended one applied first.
  empty.AppendTransformation(MGLAffine(1, 0, 0, 1, 1, 1), 0);
  empty.CurrentAffine(&a);
  // The appended shift of (1, 1) is scaled by 2 before the older translation is added: 2 * 1 + 5 =
  // 7 and 2 * 1 + 6 = 8. In the opposite order the results would be 6 and 7.
  EXPECT_EQ(a.a13, 7.0f);
  EXPECT_EQ(a.a23, 8.0f);
}

TEST_F(S3DRenderParameterContextTest, StackSavesAndRestoresTheRenderBufferState) {
  RecordingContext rc;
  MGLAffine a;
  // An empty stack answers 1 to a pop and to a read of the current affine; neither one creates an
  // entry.
  EXPECT_EQ(rc.PopTransformation(), 1);
  EXPECT_EQ(rc.CurrentAffine(&a), 1);
  EXPECT_EQ(rc.GetShadingFlag(), 0x402u);

  rc.SetShadingFlag(0x1);
  ASSERT_EQ(rc.PushTransformation(), 0);  // level 1 saves shading 0x1
  rc.SetShadingFlag(0x2);
  // Set before the second push, so it is part of the state saved there and must survive both pops
  // further down.
  rc.SetOffsetBorderColor(0x123456);
  ASSERT_EQ(rc.PushTransformation(), 0);  // level 2 saves shading 0x2
  rc.SetShadingFlag(0x3);
  // A real object: the context links the shaders it is given.
  MSystem::SObject shader;
  // Attached after the second push and before the third. The first pop therefore still returns to
  // a state with the shader, and the second pop goes back to one without it.
  rc.AttachCustomShader(&shader);
  ASSERT_EQ(rc.PushTransformation(), 0);
  rc.SetShadingFlag(0x4);
  ASSERT_EQ(rc.PopTransformation(), 0);
  EXPECT_EQ(rc.GetShadingFlag(), 0x3u);  // current when level 3 was pushed over
  ASSERT_EQ(rc.PopTransformation(), 0);
  EXPECT_EQ(rc.GetShadingFlag(), 0x2u);
  EXPECT_EQ(rc.GetCustomShader(), nullptr);
  EXPECT_EQ(rc.GetRenderBufferState().opbBorder.rgbBorder, 0x123456u);
  // After three pushes and two pops one entry is left. This value is saved when the next push
  // covers that entry, and the reset brings it back in place of the 0x6 set later.
  rc.SetShadingFlag(0x5);
  ASSERT_EQ(rc.PushTransformation(), 0);
  rc.SetShadingFlag(0x6);
  EXPECT_EQ(rc.ResetTransformation(), 0);
  // The bottom entry's saved state: the one current when it was last
  // pushed over.
  EXPECT_EQ(rc.GetShadingFlag(), 0x5u);
  EXPECT_EQ(rc.GetRenderBufferState().opbBorder.rgbBorder, 0x123456u);
  // The reset has emptied the stack, so this pop fails with 1 and must leave the shading flags
  // alone.
  EXPECT_EQ(rc.PopTransformation(), 1);
  EXPECT_EQ(rc.GetShadingFlag(), 0x5u);
  // A reset of an empty stack changes nothing.
  rc.SetShadingFlag(0x7);
  EXPECT_EQ(rc.ResetTransformation(), 0);
  EXPECT_EQ(rc.GetShadingFlag(), 0x7u);
}

TEST_F(S3DRenderParameterContextTest, EntriesAreReusedThroughTheFreeList) {
  RecordingContext rc;
  // Warm-up: the eight entries are allocated here and move to the free list on the reset. The heap
  // count is taken only after that, so the rounds below have to manage with these eight.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(rc.PushTransformation(), 0);
  rc.ResetTransformation();
  EXPECT_EQ(rc.CountFreeEntries(), 8u);
  const uint32_t used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (int round = 0; round < 3; ++round) {
    // One round takes all 8 entries, gives 4 back by pops, changes the top one in place and gives
    // the other 4 back by the reset. A leaked entry would lower the free count, and an entry not
    // taken from the list would raise the number of used heap blocks.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(rc.PushTransformation(), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rc.PopTransformation(), 0);
    rc.SetMatrixTransformation(S3DMatrix(), S3DVector{1, 2, 3});
    rc.ResetTransformation();
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used);
  EXPECT_EQ(rc.CountFreeEntries(), 8u);
  // A reused entry starts fresh: no colour, identity, transparency 0.
  rc.SetTransformation(MGLAffine(), 0);
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = -1;
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(p.z, 0.0);
  // The neutral colour: the first word multiplies and the second adds, so 0x00FFFFFF and 0 change
  // nothing.
  EXPECT_EQ(c, (S3DColor{0x00FFFFFFu, 0}));
}

TEST_F(S3DRenderParameterContextTest, MatrixTransformationsCompose) {
  RecordingContext rc;
  const S3DColor first{0x00804020u, 0x00000010u};
  rc.SetMatrixTransformation(S3DMatrix(2.0, 2.0, 2.0), S3DVector{1, 0, 0}, &first, 100);
  const S3DColor second{0x00FFFFFFu, 0x00100000u};
  const S3DMatrix turn(0, -1, 0, 1, 0, 0, 0, 0, 1);
  // Appending multiplies the new matrix on the right of the old one, so the new transformation is
  // applied to a point first. Its position (0, 5, 0) is scaled by 2 and added to (1, 0, 0), which
  // gives (1, 10, 0).
  rc.AppendMatrixTransformation(turn, S3DVector{0, 5, 0}, &second, 128);
  S3DMatrix m;
  S3DVector p;
  S3DColor c{};
  int32_t t = 0;
  rc.GetMatrixTransformation(m, p, c, t);
  ExpectMatrixNear(m, S3DMatrix(2.0, 2.0, 2.0) * turn, 0.0);
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(p.y, 10.0);
  // Built with the colour class's own operator, so this checks that the append uses it in the
  // order old *= new, not the arithmetic of the operator itself.
  S3DColor expected = first;
  expected *= second;
  EXPECT_EQ(c, expected);
  // The transparencies 100 and 128 let 156 and 128 through: 128 * 156 = 19968, shifted right by 8
  // is 78, and 256 - 78 = 178.
  EXPECT_EQ(t, 256 - ((128 * 156) >> 8));
  // A later set without colour keeps the entry's colour; the paint
  // context sees the same entry's transparency.
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector(), nullptr, 7);
  rc.GetMatrixTransformation(m, p, c, t);
  EXPECT_EQ(c, expected);
  EXPECT_EQ(rc.CurrentTransparency(), 7);
}

TEST_F(S3DRenderParameterContextTest, PerspectiveMatrixOfTheViewPort) {
  RecordingContext rc;
  const MGLImageRect view(0, 0, 640, 480);
  // Without an image the view port is taken from the rectangle alone. Its centre (320, 240)
  // matches the initial projection screen, which keeps the centre terms at 0.
  rc.AttachTargetImage(nullptr, nullptr, &view);
  S4DFloatMatrix m;
  ASSERT_TRUE(rc.GetPerspectiveMatrix(m));
  // Both distances are rounded to float before the double arithmetic, so the expected values start
  // from the same rounded numbers as the float matrix.
  const double n = float(0.1), f = float(3000.0);
  // The scales are the screen distance over half the view port: 512 / 320 and 512 / 240, the
  // second one negative to turn y over. The bottom row copies z into w. With the third row, depth
  // after the division runs from -1 at z = n to +1 at z = f.
  const float expected[4][4] = {{1.6f, 0, 0, 0},
                                {0, float(-512.0 / 240.0), 0, 0},
                                {0, 0, float((f + n) / (f - n)), float(-2 * f * n / (f - n))},
                                {0, 0, 1, 0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(m.m[i][j], expected[i][j]) << i << "," << j;
  EXPECT_NEAR(m.m[1][1], -2.1333, 1e-4);
  // A view port off the origin moves the centre terms.
  const MGLImageRect shifted(64, 0, 640, 480);
  rc.AttachTargetImage(nullptr, nullptr, &shifted);
  rc.GetPerspectiveMatrix(m);
  EXPECT_FLOAT_EQ(m.m[0][2], 0.2f);
  // With the flag the kept matrix 0 is given.
  S4DFloatMatrix kept;
  // A marker: the computed matrix has 0 at this place, so reading 5 proves that the kept matrix
  // was returned. The element [0][0] confirms it with 1 where the computed one has 1.6.
  kept.m[3][3] = 5.0f;
  // Stored for the right view and read while the view is still automatic, so the automatic view
  // uses this matrix as well.
  rc.SetPerspectiveMatrix(stereoViewRight, kept, true);
  ASSERT_TRUE(rc.GetPerspectiveMatrix(m));
  EXPECT_EQ(m.m[3][3], 5.0f);
  EXPECT_EQ(m.m[0][0], 1.0f);
}

TEST_F(S3DRenderParameterContextTest, OptionalFeatures) {
  RecordingContext rc;
  // Wrong sizes answer 3 and change nothing; unknown kinds -1.
  const float border[3] = {0, 0.5f, 2.0f};
  // The border block takes 12 bytes, so 8 must be refused as a whole; copying the part that is
  // there would already change the border colour.
  EXPECT_EQ(rc.SetOptionalFeature(featureOffsetBorder, 0, border, 8), 3);
  EXPECT_TRUE(SameState(rc.GetRenderBufferState(), OptionalContextSet()));
  // The same kinds must be unknown to both the setter and the getter. The negative number and the
  // large one guard against indexing a table without a range check.
  for (int32_t kind : {7, 11, -1, 1000}) {
    uint32_t word = 0;
    EXPECT_EQ(rc.SetOptionalFeature(kind, 0, &word, 4), -1) << kind;
    EXPECT_EQ(rc.GetOptionalFeature(kind, 0, &word, 4), -1) << kind;
  }
  struct SizeCase {
    int32_t kind;
    // One size that does not fit for each kind listed, including 0. The block is zeroed and larger
    // than any of these sizes, so the refusal comes from the size and not from the contents.
    uint32_t size;
  } wrong[] = {{0, 8}, {1, 56}, {2, 16}, {3, 8}, {5, 2}, {6, 56}, {8, 8}, {10, 0}};
  uint8_t block[128] = {};
  for (const SizeCase& w : wrong) EXPECT_EQ(rc.SetOptionalFeature(w.kind, 1, block, w.size), 3) << w.kind;
  EXPECT_TRUE(SameState(rc.GetRenderBufferState(), OptionalContextSet()));
  // The right size does not help when the data is null. Kinds 0 and 3 below do accept null data,
  // because they take their value from the flags argument.
  EXPECT_EQ(rc.SetOptionalFeature(featureEnvMap, 0, nullptr, kS3DEnvironmentMappingSize), 3);

  // Kinds 2, 3-5, 8-10 read back what was set.
  const uint32_t rgb = 0x00ABCDEF;
  // Layout of the block: the colour as a 32-bit integer in the first 4 bytes, then the floats
  // aThickness and bThickness, here 0.5 and 2.0. The colour is copied as bytes because converting
  // it to float would change the bits.
  uint8_t borderBlock[12];
  std::memcpy(borderBlock, &rgb, 4);
  std::memcpy(borderBlock + 4, &border[1], 8);
  ASSERT_EQ(rc.SetOptionalFeature(featureOffsetBorder, 0, borderBlock, 12), 0);
  EXPECT_EQ(rc.GetRenderBufferState().opbBorder.rgbBorder, rgb);
  EXPECT_EQ(rc.GetRenderBufferState().opbBorder.bThickness, 2.0f);
  ASSERT_EQ(rc.SetOptionalFeature(featureDepthMask, depthMaskNoWrite, nullptr, 4), 0);
  int32_t value = 0;
  ASSERT_EQ(rc.GetOptionalFeature(featureDepthMask, 0, &value, 4), 0);
  EXPECT_EQ(value, depthMaskNoWrite);
  const float eight = 0.25f;
  // Kind 9 reads its value through the data pointer: flags is 0 here and 0.25 still comes back.
  ASSERT_EQ(rc.SetOptionalFeature(9, 0, &eight, 4), 0);
  float read = 0;
  ASSERT_EQ(rc.GetOptionalFeature(9, 0, &read, 4), 0);
  EXPECT_EQ(read, 0.25f);

  // Kind 0: the flags argument; read with 4 or 1 bytes.
  ASSERT_EQ(rc.SetOptionalFeature(featureSRGB, 1, nullptr, 4), 0);
  uint8_t byte = 0;
  ASSERT_EQ(rc.GetOptionalFeature(featureSRGB, 0, &byte, 1), 0);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(rc.GetOptionalFeature(featureSRGB, 0, &byte, 2), 3);

  // Kind 6 copies only the groups whose bits are set.
  OptionalContextSet state;
  // Three groups are selected: the shader, the depth mask (0x10) and the line width (0x80). The
  // shading flags, face culling and fpReserved also get new values below, but their bits are
  // missing, so the context has to keep its own 0x402, 0 and 4.0.
  state.nOptionMask = optionCustomShader | 0x10 | 0x80;
  state.nShadingFlags = 0x77;
  MSystem::SObject shader;  // linked by the context: a real object
  state.pShader = &shader;
  state.faceCulling = 11;
  state.depthMask = 12;
  state.lineWidth = 3.5f;
  state.fpReserved = 9.0f;
  ASSERT_EQ(rc.SetOptionalFeature(featureContextSet, 0, &state, kOptionalContextSetSize), 0);
  const OptionalContextSet& now = rc.GetRenderBufferState();
  EXPECT_EQ(now.nShadingFlags, 0x402u);
  EXPECT_EQ(now.pShader, state.pShader);
  EXPECT_EQ(now.faceCulling, 0);  // 0x8 not in the mask
  EXPECT_EQ(now.depthMask, 12);  // over the depth mask set before
  EXPECT_EQ(now.lineWidth, 3.5f);
  EXPECT_EQ(now.fpReserved, 4.0f);
  // The mask of the record only selects what is copied. It is not stored, and the context's own
  // mask stays at 511.
  EXPECT_EQ(now.nOptionMask, 511u);
  // A record that differs in a group the mask left out still differs.
  EXPECT_FALSE(state.IsEqual(now));
  OptionalContextSet same = now;
  // With the mask set to 0 the records still count as equal: IsEqual compares the stored values
  // without regard to the mask.
  same.nOptionMask = 0;
  EXPECT_TRUE(same.IsEqual(now));

  // Kind 1 with 0x100: the second map keeps 0x100 and is given without it.
  S3DEnvironmentMapping map;
  map.pImage = FakeImage(2);
  // On a set, the block is selected by the flags inside the record, while the flags argument of
  // the call is 0. On a get there is no record to look into, so the argument selects.
  map.flags = 0x100 | envMappingSphere;
  map.matTexture = S3DFloatMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2);
  ASSERT_EQ(rc.SetOptionalFeature(featureEnvMap, 0, &map, kS3DEnvironmentMappingSize), 0);
  S3DEnvironmentMapping out;
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0x100, &out, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(out.pImage, FakeImage(2));
  EXPECT_EQ(out.flags, envMappingSphere);
  EXPECT_EQ(out.matTexture.m[1][1], 2.0f);
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0, &out, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(out.pImage, nullptr);  // the first map is untouched
  map.pImage = FakeImage(3);
  // The record still carries the matrix and now another image. With 0x200 only the image is taken,
  // and it goes to the third slot; the second map must go on showing image 2.
  map.flags = 0x200;
  ASSERT_EQ(rc.SetOptionalFeature(featureEnvMap, 0, &map, kS3DEnvironmentMappingSize), 0);
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0x200, &out, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(out.pImage, FakeImage(3));
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0x100, &out, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(out.pImage, FakeImage(2));  // the third image alone changed
  // SetEnvironmentMappingImage and the matrix setter reach the same maps.
  rc.SetEnvironmentMappingImage(FakeImage(4), 0);
  // The matrix setter has no selector. The second map, given a scale of 2 above, now reads 3, so
  // the call reaches that map too.
  rc.SetEnvironmentMappingMatrix(S3DFloatMatrix(3, 0, 0, 0, 3, 0, 0, 0, 3));
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0x100, &out, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(out.matTexture.m[0][0], 3.0f);
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, 0, &out, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(out.pImage, FakeImage(4));
}

TEST_F(S3DRenderParameterContextTest, LightEntriesAndShadowMaps) {
  RecordingContext rc;
  const S3DLightEntry lights[] = {
      Light(lightTypeAmbient, 0xFFF01020), Light(lightTypeVector, 0x111111), Light(lightTypeAmbient, 0x00201020),
      Light(lightTypeAmbientMul, 0x007F3F00), Light(lightTypeSpot, 0x222222), Light(lightTypeFog, 0x333333),
      Light(lightTypePoint, 0x444444), Light(77, 0x555555)};
  // The lights are sorted into lists by type. A spot light goes to the point lights, ambient
  // lights are summed up, the ambient multiplier is kept apart, and the entry of unknown type 77
  // is accepted but appears in no list.
  ASSERT_EQ(rc.SetLightEntries(lights, 8), 0);
  // Summed channel by channel: F0 + 20 exceeds FF and stays at FF, 10 + 10 = 20 and 20 + 20 = 40.
  // The top byte FF of the first light does not enter the result.
  EXPECT_EQ(rc.GetAmbientColor(), 0x00FF2040u);  // per channel, saturated; top byte clear
  EXPECT_EQ(rc.GetAmbientMultiplier(), 0x007F3F00u);
  uint32_t n = 0;
  const S3DLightEntry* vec = rc.GetVectorLights(n);
  ASSERT_EQ(n, 1u);
  // nReserved2[0] holds the index the light had in the array given, so a sorted light can be
  // traced back: the vector light was number 1, the spot light 4 and the point light 6. The replay
  // relies on these places.
  EXPECT_EQ(vec[0].nReserved2[0], 1u);
  const S3DLightEntry* points = rc.GetPointLights(n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(points[0].nReserved2[0], 4u);
  EXPECT_EQ(points[1].nReserved2[0], 6u);
  const S3DLightEntry* fog = rc.GetFogLights(n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(fog[0].rgbColor, 0x333333u);
  // A new call replaces everything.
  ASSERT_EQ(rc.SetLightEntries(nullptr, 0), 0);
  rc.GetPointLights(n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(rc.GetAmbientMultiplier(), 0x00FFFFFFu);
  EXPECT_EQ(rc.SetLightEntries(nullptr, 3), 3);

  const S3DRenderContextInterface::ShadowMapInfo info;
  // There is one entry for each light id. The third call replaces the map of light 1 instead of
  // adding another, and the fourth removes it by passing a null depth image. Light 2 is the only
  // one left.
  ASSERT_EQ(rc.SetShadowMap(1, FakeImage(1), info, nullptr), 0);
  ASSERT_EQ(rc.SetShadowMap(2, FakeImage(2), info, FakeImage(9)), 0);
  ASSERT_EQ(rc.SetShadowMap(1, FakeImage(3), info, nullptr), 0);
  ASSERT_EQ(rc.SetShadowMap(1, nullptr, info, nullptr), 0);
  const S3DRenderParameterContext::ShadowMapEntry* maps = rc.GetShadowMaps(n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(maps[0].idLight, 2);
  EXPECT_EQ(maps[0].pSecond, FakeImage(9));
  // Removing a map that was never set succeeds and leaves the list as it was.
  ASSERT_EQ(rc.SetShadowMap(5, nullptr, info, nullptr), 0);  // nothing of that light
  rc.GetShadowMaps(n);
  EXPECT_EQ(n, 1u);
}

TEST_F(S3DRenderParameterContextTest, MeshIsTwoImageTrianglesPerCell) {
  auto image = material_test::NewImage(8, 4);
  RecordingContext rc;
  MGLPaintParam param;
  param.nFlags = paintSmoothStretch;
  // Grid points run row by row: top left, top right, bottom left, bottom right. One cell therefore
  // needs 4 points, and c x r cells need (c + 1) * (r + 1).
  const S2DFloatVector dst[4] = {{10, 20}, {30, 20}, {10, 60}, {30, 60}};
  ASSERT_EQ(rc.DrawMesh(dst, nullptr, 1, 1, param, image.get(), nullptr), 0);
  ASSERT_EQ(rc.draws.size(), 2u);
  // The bits 0x300 are set on every triangle but the last of the mesh, next to the caller's own
  // flags and paintPolygonShaped.
  EXPECT_EQ(rc.draws[0].flags & 0x3FF, paintSmoothStretch | paintPolygonShaped | 0x300u);
  EXPECT_EQ(rc.draws[1].flags & 0x3FF, paintSmoothStretch | paintPolygonShaped);
  // Each affine carries its source triangle (cell corners of the 8 x 4
  // image) onto the destination triangle.
  const S2DFloatVector src[4] = {{0, 0}, {8, 0}, {0, 4}, {8, 4}};
  for (int tri = 0; tri < 2; ++tri) {
    const RecordingContext::Draw& d = rc.draws[tri];
    ASSERT_EQ(d.vertices.size(), 6u);
    // Triangle tri uses the points tri, tri + 1 and tri + 2, so the two share the diagonal from
    // top right to bottom left. For the first one the affine scales x by 20 / 8 = 2.5 and y by 40
    // / 4 = 10: the source corner (8, 0) lands on 2.5 * 8 + 10 = 30, 20.
    for (int k = 0; k < 3; ++k) {
      // The polygon is given in source image coordinates; the affine alone moves it to the
      // destination.
      EXPECT_EQ(d.vertices[2 * k], src[tri + k].x);
      const S2DFloatVector mapped = d.affine.Transform(src[tri + k]);
      EXPECT_NEAR(mapped.x, dst[tri + k].x, 1e-4) << tri << " " << k;
      EXPECT_NEAR(mapped.y, dst[tri + k].y, 1e-4) << tri << " " << k;
    }
  }
  // A larger grid: only the last triangle goes without 0x300; the source
  // rectangle is passed on.
  rc.draws.clear();
  // 3 x 2 cells need 4 x 3 = 12 points and also give 3 * 2 * 2 = 12 triangles. The two counts are
  // equal only by chance of these sizes.
  std::vector<S2DFloatVector> grid(4 * 3);
  for (int i = 0; i < 12; ++i) grid[i] = S2DFloatVector(float(i % 4) * 10, float(i / 4) * 10);
  // The rectangle is x, y, width, height. Its 6 columns are spread over 3 cells of 2 each,
  // starting at x = 2, which is where the first vertex must lie.
  const MGLImageRect part(2, 0, 6, 4);
  ASSERT_EQ(rc.DrawMesh(grid.data(), nullptr, 3, 2, param, image.get(), &part), 0);
  ASSERT_EQ(rc.draws.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ((rc.draws[i].flags & 0x300) != 0, i != 11) << i;
    EXPECT_EQ(rc.draws[i].clip, &part);
  }
  EXPECT_EQ(rc.draws[0].vertices[0], 2.0f);
  // No image: 3; no cells or negative counts: 0 and nothing drawn.
  rc.draws.clear();
  EXPECT_EQ(rc.DrawMesh(dst, nullptr, 1, 1, param, nullptr, nullptr), 3);
  // The last pair holds the smallest int, written as a difference because 2147483648 does not fit
  // into int. The counts have to be tested before any multiplication, since 5 times that value
  // would overflow.
  for (auto [c, r] : {std::pair{0, 1}, {1, 0}, {-1, 5}, {5, -2147483647 - 1}})
    EXPECT_EQ(rc.DrawMesh(dst, nullptr, c, r, param, image.get(), nullptr), 0) << c << "x" << r;
  EXPECT_TRUE(rc.draws.empty());

  // One triangle image: one draw mapping src onto dst.
  const S2DFloatVector tdst[3] = {{0, 0}, {4, 0}, {0, 4}};
  const S2DFloatVector tsrc[3] = {{0, 0}, {2, 0}, {0, 2}};
  ASSERT_EQ(rc.DrawTriangleImage(tdst, tsrc, param, image.get()), 0);
  ASSERT_EQ(rc.draws.size(), 1u);
  // The source edge from (0, 0) to (2, 0) becomes (0, 0) to (4, 0), so x is scaled by 4 / 2 = 2.
  EXPECT_FLOAT_EQ(rc.draws[0].affine.a11, 2.0f);
  // An image list draws each entry and answers the last result.
  rc.draws.clear();
  MGLPaintParam params[2];
  MGLImageObject* images[2] = {image.get(), image.get()};
  EXPECT_EQ(rc.DrawImages(2, params, images, nullptr), 0);
  EXPECT_EQ(rc.draws.size(), 2u);
  EXPECT_EQ(rc.DrawImages(2, nullptr, images, nullptr), 3);
}

TEST_F(S3DRenderParameterContextTest, ReplaysEveryParameterInOrder) {
  RecordingContext from;
  from.SetPaintFlags(0x30);
  from.SetOptionalFeature(featureSRGB, 1, nullptr, 4);
  from.SetFog(0x00102030, 15.0, 90.0);
  from.EnableFog(true);
  from.SetEnvironmentMappingImage(FakeImage(5), 0x200);
  const S3DLightEntry lights[] = {Light(lightTypeAmbient, 0x000A0B0C), Light(lightTypeVector, 0x111111),
                                  Light(lightTypeAmbientMul, 0x00808080), Light(lightTypePoint, 0x222222)};
  from.SetLightEntries(lights, 4);
  const S3DRenderContextInterface::ShadowMapInfo info;
  from.SetShadowMap(3, FakeImage(7), info, FakeImage(8));
  from.SetZClipRange(1.0, 50.0);
  from.SelectParallaxView(stereoViewLeft);
  from.calls.clear();

  RecordingContext to;
  from.CopyParametersTo(&to);
  // The comparison is exact, so neither an extra call nor a swapped one passes. The first map and
  // the third image travel through SetEnvironmentMappingImage (512 is 0x200), the second map as a
  // whole block through feature 1, the render-buffer state through feature 6 and the sRGB switch
  // through feature 0.
  const std::vector<std::string> expected = {"SetPaintFlags",
                                             "SetRayTracingParameter",
                                             "SetEnvironmentMappingImage 0",
                                             "SetEnvironmentMappingImage 512",
                                             "SetEnvironmentMappingMatrix",
                                             "SetOptionalFeature 1",
                                             "SetOptionalFeature 6",
                                             "SetOptionalFeature 0",
                                             "SetProjectionScreen",
                                             "SetCamera",
                                             "SetParallax",
                                             "SetZClipRange",
                                             "EnablePerspectiveMatrix",
                                             "SetLightEntries",
                                             "SetShadowMap",
                                             "SetFog",
                                             "EnableFog",
                                             "SelectParallaxView"};
  EXPECT_EQ(to.calls, expected);
  // Lights at their stored places, the ambient entry in the first free
  // slot (0), the multiplier in the next (2).
  ASSERT_EQ(to.given.size(), 4u);
  EXPECT_EQ(to.given[0].typeLight, lightTypeAmbient);
  EXPECT_EQ(to.given[0].rgbColor, 0x000A0B0Cu);
  EXPECT_EQ(to.given[0].fpBrightness, 1.0f);
  EXPECT_EQ(to.given[1].rgbColor, 0x111111u);
  EXPECT_EQ(to.given[2].typeLight, lightTypeAmbientMul);
  EXPECT_EQ(to.given[3].rgbColor, 0x222222u);
  EXPECT_EQ(to.GetAmbientColor(), 0x000A0B0Cu);
  EXPECT_EQ(to.GetAmbientMultiplier(), from.GetAmbientMultiplier());
  EXPECT_TRUE(to.GetOptionalFeature0());
  EXPECT_EQ(to.GetPaintFlags(), 0x30u);
  EXPECT_EQ(to.GetFogNear(), 15.0);
  EXPECT_TRUE(to.IsFogEnabled());
  EXPECT_EQ(to.GetZClipMax(), 50.0);
  EXPECT_EQ(to.CurrentParallaxView(), stereoViewLeft);
  uint32_t n = 0;
  const S3DRenderParameterContext::ShadowMapEntry* maps = to.GetShadowMaps(n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(maps[0].pSecond, FakeImage(8));
  S3DEnvironmentMapping out;
  to.GetOptionalFeature(featureEnvMap, 0x200, &out, kS3DEnvironmentMappingSize);
  EXPECT_EQ(out.pImage, FakeImage(5));
  to.GetOptionalFeature(featureEnvMap, 0x100, &out, kS3DEnvironmentMappingSize);
  EXPECT_EQ(out.flags, 3u);  // the second map's 0x103 survives the replay

  // With the perspective flag both matrices go instead.
  S4DFloatMatrix pers;
  // The flag makes the stored matrices count. The replay then sends one for each of the views 0
  // and 1, and no separate EnablePerspectiveMatrix call, because SetPerspectiveMatrix carries the
  // flag itself.
  from.SetPerspectiveMatrix(stereoViewAuto, pers, true);
  RecordingContext again;
  from.CopyParametersTo(&again);
  EXPECT_EQ(std::count(again.calls.begin(), again.calls.end(), "SetPerspectiveMatrix 0"), 1);
  EXPECT_EQ(std::count(again.calls.begin(), again.calls.end(), "SetPerspectiveMatrix 1"), 1);
  EXPECT_EQ(std::count(again.calls.begin(), again.calls.end(), "EnablePerspectiveMatrix"), 0);
}

TEST_F(S3DRenderParameterContextTest, TargetsStereoPairsAndTemporaries) {
  auto image = material_test::NewImage(100, 50);
  RecordingContext rc;
  MGLImageRect view;
  const MGLImageRect wide(-10, 40, 60, 30);
  ASSERT_EQ(rc.AttachTargetImage(image.get(), nullptr, &wide), 0);
  rc.GetViewPort(&view);
  // The view port is clipped to the 100 x 50 image: x from -10 to 50 becomes 0 to 50, and y from
  // 40 to 70 is cut at 50, leaving a height of 10.
  EXPECT_EQ(view, MGLImageRect(0, 40, 50, 10));
  ASSERT_EQ(rc.AttachTargetImage(image.get(), nullptr, nullptr), 0);
  rc.GetViewPort(&view);
  EXPECT_EQ(view, MGLImageRect(0, 0, 100, 50));
  const MGLImageRect outside(200, 0, 10, 10);
  rc.AttachTargetImage(image.get(), nullptr, &outside);
  rc.GetViewPort(&view);
  EXPECT_TRUE(view.IsEmpty());

  // A stereo pair attaches the element of the selected view.
  std::unique_ptr<MGLImage> pair[4];
  for (auto& p : pair) p = material_test::NewImage(100, 50);
  MGLImageObject* right = pair[0].get();
  MGLImageObject* left = pair[1].get();
  // The order is right image, left image, right depth buffer, left depth buffer. The view is still
  // automatic here, and that attaches the right element.
  rc.AttachStereoTargetImages(right, left, pair[2].get(), pair[3].get(), &wide);
  EXPECT_EQ(rc.GetTargetImage(), right);
  ASSERT_EQ(rc.SelectParallaxView(stereoViewLeft), 0);
  EXPECT_EQ(rc.GetTargetImage(), left);
  EXPECT_EQ(rc.GetTargetZBuffer(), pair[3].get());
  rc.GetViewPort(&view);
  EXPECT_EQ(view, MGLImageRect(0, 40, 50, 10));  // the view port goes with the pair
  RecordingContext other;
  other.SelectParallaxView(stereoViewRight);
  rc.CopyTargetTo(&other);
  // The two contexts have different views selected and so different images attached, yet they
  // count as the same target: the comparison goes by the pair, not by the selected element. The
  // copy also leaves the receiver's own view in force, which is why the right image is attached
  // there.
  EXPECT_TRUE(other.IsSameTarget(&rc));
  EXPECT_EQ(other.GetTargetImage(), right);
  MGLImageObject* list[2] = {FakeImage(6), FakeImage(7)};
  rc.AttachMultiTargetImages(list, 2);
  // The list of multiple targets is part of the comparison, so attaching it to one context alone
  // makes them differ until the next copy.
  EXPECT_FALSE(other.IsSameTarget(&rc));
  rc.CopyTargetTo(&other);
  EXPECT_TRUE(other.IsSameTarget(&rc));

  // Temporaries live until the target is let go.
  int deleted = 0;
  // Counts its own destruction. The context owns the temporaries and deletes them through the
  // ZSLObject base, whose virtual destructor makes this override run.
  struct Mark : ZSLObject {
    explicit Mark(int* c) : count(c) {}
    ~Mark() override { ++*count; }
    int* count;
  };
  rc.AddTemporaryObject(new Mark(&deleted));
  rc.AddTemporaryObject(new Mark(&deleted));
  // Null is accepted and adds nothing: exactly two objects are deleted by the detach below.
  rc.AddTemporaryObject(nullptr);
  EXPECT_EQ(deleted, 0);
  rc.DetachTargetImage();
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(rc.IsStereoTarget());
  uint32_t count = 5;
  rc.GetMultiTargetImages(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(rc.GetTargetImage(), nullptr);
  {
    // The context dies without a detach, so its destructor has to delete what is still on the
    // list; the count goes from 2 to 3.
    RecordingContext dying;
    dying.AddTemporaryObject(new Mark(&deleted));
  }
  EXPECT_EQ(deleted, 3);
}

TEST_F(S3DRenderParameterContextTest, SmallHelpersOfTheTopEntry) {
  RecordingContext rc;
  MGLAffine a;
  S3DColor c{};
  // With an empty stack both getters answer false, but GetCurrentColors still writes the neutral
  // colour, so the caller can use c without looking at the result.
  EXPECT_FALSE(rc.GetCurrent2DAffine(a));
  EXPECT_FALSE(rc.GetCurrentColors(c));
  EXPECT_EQ(c, (S3DColor{0x00FFFFFFu, 0}));
  // With nothing on the stack the value passes through unchanged apart from the cap at 256. With
  // 128 on top, another 128 gives 256 - (128 * 128 >> 8) = 192.
  EXPECT_EQ(rc.CombineTransparency(100), 100);
  EXPECT_EQ(rc.CombineTransparency(300), 256);
  rc.SetTransformation(MGLAffine(1, 0, 0, 1, 50, 60), 128);
  EXPECT_FALSE(rc.GetCurrent2DAffine(a));  // the translation does not count
  EXPECT_EQ(rc.CombineTransparency(128), 192);
  // A single off-diagonal element of 0.001 is enough for the affine to count, while the
  // translation of (50, 60) above was not.
  rc.SetTransformation(MGLAffine(1, 0.001f, 0, 1, 0, 0), 0);
  EXPECT_TRUE(rc.GetCurrent2DAffine(a));
  const S3DColor add{0xFFFFFFFFu, 0x01000000u};  // top bytes only: no change
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector(), &add, 0);
  EXPECT_FALSE(rc.GetCurrentColors(c));
  // One step below full in the lowest byte: the smallest difference that makes the colour count.
  const S3DColor tint{0x00FFFFFEu, 0};
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector(), &tint, 0);
  EXPECT_TRUE(rc.GetCurrentColors(c));

  // The camera's inverse and the top matrix go to another buffer.
  RecordingContext buffer;
  rc.SetCamera(S3DMatrix(2.0, 2.0, 2.0), S3DVector{4, 6, 8});
  // Null for the colour keeps the tint on the entry, and ApplyCameraTo is expected to hand it on
  // below together with the transparency 9.
  rc.SetMatrixTransformation(S3DMatrix(), S3DVector{1, 1, 1}, nullptr, 9);
  rc.ApplyCameraTo(&buffer);
  S3DMatrix m;
  S3DVector p;
  int32_t t = 0;
  buffer.GetMatrixTransformation(m, p, c, t);
  ExpectMatrixNear(m, S3DMatrix(0.5, 0.5, 0.5), 1e-15);
  // The camera's z of 8 times the inverse scale of 0.5 gives 4. The top entry's own position (1,
  // 1, 1) takes no part here; only its colour and transparency do.
  EXPECT_EQ(p.z, 4.0);
  EXPECT_EQ(c, tint);
  EXPECT_EQ(t, 9);
  rc.ApplyMatrixTransformationTo(&buffer);
  buffer.GetMatrixTransformation(m, p, c, t);
  // The buffer's entry is replaced, not composed with: x is the plain 1 of the top entry, with
  // nothing of the camera set before.
  EXPECT_EQ(p.x, 1.0);
}

TEST_F(S3DRenderParameterContextTest, ViewTransformationOfTheStereoViews) {
  RecordingContext rc;
  rc.SetCamera(S3DMatrix(), S3DVector{0, 0, -100});
  S3DMatrix m;
  S3DVector v;
  rc.ComputeViewTransformation(m, v);
  ExpectMatrixNear(m, S3DMatrix(), 0.0);
  // The view moves the world against the camera: a camera at z = -100 puts the origin 100 in front
  // of it.
  EXPECT_EQ(v.z, 100.0);
  rc.SetParallax(10.0, 1.0, 0.0);
  rc.ComputeViewTransformation(m, v);  // automatic view: no parallax
  ExpectMatrixNear(m, S3DMatrix(), 0.0);

  S3DMatrix m0, m1;
  S3DVector v0, v1;
  rc.SelectParallaxView(stereoViewRight);
  rc.ComputeViewTransformation(m0, v0);
  rc.SelectParallaxView(stereoViewLeft);
  rc.ComputeViewTransformation(m1, v1);
  // Mirrored turns about y; offsets -10 and +10 on x.
  EXPECT_GT(std::fabs(m0.m[0][2]), 1e-3);
  EXPECT_NEAR(m0.m[0][2], -m1.m[0][2], 1e-12);
  EXPECT_NEAR(m0.m[0][0], m1.m[0][0], 1e-12);
  // The view position is the turned camera translation plus a sideways offset. Taking the turned
  // (0, 0, 100) away leaves the offset alone.
  EXPECT_NEAR(v0.x - (m0 * S3DVector{0, 0, 100}).x, -10.0, 1e-9);
  EXPECT_NEAR(v1.x - (m1 * S3DVector{0, 0, 100}).x, 10.0, 1e-9);
  // The rotation turns (-h, 0, z * rate) onto +z.
  const S3DVector aim = m0 * S3DVector{-10.0, 0.0, 512.0};
  EXPECT_NEAR(aim.x, 0.0, 1e-9);
  // A rotation keeps lengths, so the whole length of (-10, 0, 512), about 512.1, has to end up on
  // z.
  EXPECT_NEAR(aim.z, std::hypot(10.0, 512.0), 1e-9);
}

TEST_F(S3DRenderParameterContextTest, StereoCameraAndPlaneInSpace) {
  RecordingContext rc;
  RecordingContext target;
  // The third value shifts the screen centre. One as small as 1e-6 counts as none, and the
  // projection screen is then not sent at all.
  rc.SetParallax(8.0, 1.0, 1e-6);
  rc.ApplyStereoCamera(&target, stereoViewRight);
  EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "SetProjectionScreen"), 0);
  S3DMatrix m;
  S3DVector v;
  target.GetCamera(m, v);
  EXPECT_NEAR(v.x, 8.0, 1e-12);  // R 0 - (o, 0, 0), o = -8
  rc.SetParallax(8.0, 1.0, 5.0);
  struct ViewCase {
    int32_t view;
    float centre;
  } views[] = {{stereoViewRight, 325.0f}, {stereoViewLeft, 315.0f}};
  for (const ViewCase& c : views) {
    // Both views go into the same target one after the other. The centre comes from the source's
    // 320 each time, giving 325 and 315; starting from the target's current 325 would give 320 for
    // the left view.
    rc.ApplyStereoCamera(&target, c.view);
    float screen[3];
    double zScale, aspect;
    target.GetProjectionScreen(screen, zScale, aspect);
    EXPECT_EQ(screen[0], c.centre) << c.view;
    EXPECT_EQ(screen[2], 512.0f);
  }

  // The plane at the screen distance, or between the clip planes when
  // the screen lies outside [1.1 zMin, 0.9 zMax].
  struct PlaneCase {
    // Worked through: 512 lies within 0.11 to 2700, so the screen distance is used. With zMin 600
    // the lower limit is 660, and the middle (600 + 3000) / 2 = 1800 is taken. With zMax 560 the
    // upper limit is 504, and the middle is (0.1 + 560) / 2 = 280.05. In the last two rows the
    // flags 0x2 and 0x4 make the given depth of 100 count.
    double zMin, zMax, depth;
    uint32_t flags;
    double expectedDepth;
  } planes[] = {{0.1, 3000.0, 0.0, 0, 512.0},
                {600.0, 3000.0, 0.0, 0, 1800.0},
                {0.1, 560.0, 0.0, 0, 280.05},
                {0.1, 3000.0, 100.0, 0x2, 100.0},
                {0.1, 3000.0, 100.0, 0x4, 100.0}};
  for (const PlaneCase& c : planes) {
    RecordingContext ctx;
    ctx.SetZClipRange(c.zMin, c.zMax);
    RecordingContext buffer;
    ctx.Place2DInSpace(c.depth, &buffer, c.flags);
    S3DColor colour{};
    int32_t t = 0;
    buffer.GetMatrixTransformation(m, v, colour, t);
    EXPECT_NEAR(v.z, c.expectedDepth, 1e-9) << c.zMin << " " << c.zMax;
    // Scaling the plane by depth / 512 cancels the perspective, so one 2D unit covers one screen
    // unit at any depth. At depth 1800 the factor is 3.515625 and the left edge lies at -1125;
    // projected, 512 * -1125 / 1800 = -320, which is the screen's left edge once the centre 320 is
    // added. Depth itself is not scaled.
    const double r = c.expectedDepth / 512.0;
    EXPECT_NEAR(v.x, -320.0 * r, 1e-9);
    EXPECT_NEAR(m.m[0][0], r, 1e-12);
    EXPECT_EQ(m.m[2][2], 1.0);
  }
}

TEST_F(S3DRenderParameterContextTest, FlushSignalAndProcedures) {
  RecordingContext rc;
  MSystem::SSignalEvent event;
  ASSERT_EQ(event.Create(0), 0);
  // A first argument other than 0 chooses Finish, 0 chooses Flush, and that call's result is
  // returned.
  EXPECT_EQ(rc.FlushAndSignal(1, &event), 20);
  EXPECT_EQ(event.Wait(0), 0);
  // Reset in between, so that the second wait can only succeed if the second call has signalled
  // the event again. The waits use a timeout of 0 and never block the test.
  event.ResetSignal();
  EXPECT_EQ(rc.FlushAndSignal(0, &event), 10);
  EXPECT_EQ(event.Wait(0), 0);
  // The event is optional: with null the flush still happens and its result is returned.
  EXPECT_EQ(rc.FlushAndSignal(0, nullptr), 10);
  EXPECT_EQ(rc.End3DRenderer(0), 10);
  EXPECT_EQ((std::vector<std::string>{"Finish", "Flush", "Flush", "Flush"}), rc.calls);
  int32_t value = 42;
  // A lambda without captures converts to the plain function pointer type; the number reaches it
  // through the user pointer. Its result is handed back by InvokeProcedure, while a null procedure
  // answers 1.
  const S3DRenderContextInterface::Procedure read = [](S3DRenderContextInterface*, void* user) {
    return *static_cast<int32_t*>(user);
  };
  EXPECT_EQ(rc.InvokeProcedure(read, &value), 42);
  EXPECT_EQ(rc.InvokeProcedure(nullptr, &value), 1);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_render_parameter_context_test {

// Shadow maps and environment images deleted while set are forgotten: a
// map whose depth went is dropped (a second image that went reads null),
// environment blocks read null, and a replay into another context hands
// on none of them; images that live stay.
TEST_F(S3DRenderParameterContextTest, ImagesDeletedWhileSetAreForgotten) {
  RecordingContext rc;
  const S3DRenderContextInterface::ShadowMapInfo info;
  // Allocated by hand and not with FakeImage, because the test has to choose the moment at which
  // each one is deleted while the context still links to it.
  auto* depth = new MGLSmartImage;
  auto* second = new MGLSmartImage;
  auto* kept = new MGLSmartImage;
  auto* env = new MGLSmartImage;
  auto* env2 = new MGLSmartImage;
  ASSERT_EQ(rc.SetShadowMap(1, depth, info, nullptr), 0);
  ASSERT_EQ(rc.SetShadowMap(2, kept, info, second), 0);
  // Lights 2 and 3 share one depth image, and it also serves as the third environment image below;
  // each link has to work independently of the others.
  ASSERT_EQ(rc.SetShadowMap(3, kept, info, nullptr), 0);
  ASSERT_EQ(rc.SetEnvironmentMappingImage(env, 0), 0);
  ASSERT_EQ(rc.SetEnvironmentMappingImage(env2, envMappingSecondMap), 0);
  ASSERT_EQ(rc.SetEnvironmentMappingImage(kept, envMappingThirdImage), 0);
  uint32_t n = 0;
  rc.GetShadowMaps(n);
  ASSERT_EQ(n, 3u);
  delete depth;
  delete second;
  delete env;
  delete env2;
  const S3DRenderParameterContext::ShadowMapEntry* maps = rc.GetShadowMaps(n);
  // Light 1 went with its depth image. Light 2 stays although its second image is gone, since the
  // depth image is what keeps an entry alive, and the order of the remaining entries is unchanged.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(maps[0].idLight, 2);
  EXPECT_EQ(maps[0].pDepth, kept);
  EXPECT_EQ(maps[0].pSecond, nullptr);
  EXPECT_EQ(maps[1].idLight, 3);
  S3DEnvironmentMapping block;
  for (int32_t select : {0, int32_t(envMappingSecondMap)}) {
    // Set to a live image before each read, so that the null must have been written by the getter
    // and is not left over.
    block.pImage = kept;
    ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, select, &block, kS3DEnvironmentMappingSize), 0);
    EXPECT_EQ(block.pImage, nullptr) << select;
  }
  ASSERT_EQ(rc.GetOptionalFeature(featureEnvMap, int32_t(envMappingThirdImage), &block, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(block.pImage, kept);
  RecordingContext to;
  rc.CopyParametersTo(&to);
  to.GetShadowMaps(n);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(to.GetOptionalFeature(featureEnvMap, 0, &block, kS3DEnvironmentMappingSize), 0);
  EXPECT_EQ(block.pImage, nullptr);
  // Light 2 dropped by the caller, then its image: nothing left of it.
  ASSERT_EQ(rc.SetShadowMap(2, nullptr, info, nullptr), 0);
  rc.GetShadowMaps(n);
  EXPECT_EQ(n, 1u);
  // The replayed context holds shadow map links of its own, so they are removed separately;
  // clearing the source does not reach them.
  to.SetShadowMap(2, nullptr, info, nullptr);
  to.SetShadowMap(3, nullptr, info, nullptr);
  rc.SetShadowMap(3, nullptr, info, nullptr);
  rc.SetEnvironmentMappingImage(nullptr, envMappingThirdImage);
  delete kept;
  to.GetShadowMaps(n);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace MirelGL
