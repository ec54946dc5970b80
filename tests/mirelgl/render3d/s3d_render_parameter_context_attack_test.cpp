// Hostile use of the parameter context: a transformation stack 100,000
// deep, transparencies at the 32-bit ends, optional features with lying
// kinds, sizes and blocks, meshes and triangles of every odd shape, target
// rects at the 32-bit ends, temporaries that call back in, stereo pairs
// attached and let go in every order, and replays repeated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "material_test_support.h"
#include "support/heap_balance.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_render_parameter_context_attack_test {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Keeps the draws; draws nothing.
class Recorder : public test_support::DrawlessParameterContext {
 public:
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect*) override {
    images.push_back(image);
    flags.push_back(param.nFlags);
    return 0;
  }
  std::vector<MGLImageObject*> images;
  std::vector<uint64_t> flags;
};

// Distinct images by number: the context links to the images it keeps, so
// they are real objects (never drawn).
MGLImageObject* FakeImage(uintptr_t n) {
  static MGLSmartImage images[16];
  return &images[n % 16];
}

using S3DRenderParameterContextAttackTest = HeapBalancedTest;

// 100,000 levels: each pop restores the state of the level it returns to,
// pops past the bottom answer 1, and the entries are reused, not remade.
TEST_F(S3DRenderParameterContextAttackTest, StackOfAHundredThousandLevels) {
  constexpr uint32_t kDepth = 100000;
  Recorder rc;
  rc.SetShadingFlag(7);
  for (uint32_t d = 0; d < kDepth; ++d) {
    ASSERT_EQ(rc.PushTransformation(), 0);
    rc.SetShadingFlag(d);
  }
  for (uint32_t d = kDepth - 1; d > 0; --d) {
    ASSERT_EQ(rc.PopTransformation(), 0);
    ASSERT_EQ(rc.GetShadingFlag(), d - 1) << d;
  }
  ASSERT_EQ(rc.PopTransformation(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rc.PopTransformation(), 1);
  EXPECT_FALSE(rc.TopTransformation(nullptr));
  EXPECT_EQ(rc.CountFreeEntries(), kDepth);

  // Reset from several depths gives back the state of the bottom level: the
  // one before the first push, or, with a level above it, the one that
  // level was pushed over.
  for (uint32_t depth : {1u, 2u, 1000u, kDepth}) {
    SCOPED_TRACE(depth);
    rc.SetShadingFlag(42);
    for (uint32_t d = 0; d < depth; ++d) {
      ASSERT_EQ(rc.PushTransformation(), 0);
      rc.SetShadingFlag(d + 1000);
    }
    EXPECT_EQ(rc.CountFreeEntries(), kDepth - depth);
    EXPECT_EQ(rc.ResetTransformation(), 0);
    EXPECT_EQ(rc.GetShadingFlag(), depth == 1 ? 42u : 1000u);
    EXPECT_EQ(rc.CountFreeEntries(), kDepth);
    EXPECT_EQ(rc.ResetTransformation(), 0);  // on an empty stack
  }
}

// Transparencies far outside 0..256 combine without wrapping round: two
// values below opaque never come out invisible.
TEST_F(S3DRenderParameterContextAttackTest, TransparencyAtTheIntegerEnds) {
  struct Case {
    int32_t old, t, appended;
  };
  const Case cases[] = {
      {128, 128, 192}, {128, 300, 256}, {-256, -256, -768},
      {kMin, -1, kMin}, {kMin, kMin, kMin}, {-1, kMin, kMin}, {kMin, -65536, kMin},
      {kMax, kMin, kMax}, {kMax, 0, kMax}, {kMin, 256, 256}, {kMin, kMax, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.old << " " << c.t);
    Recorder rc;
    ASSERT_EQ(rc.SetTransformation(MGLAffine(), c.old), 0);
    EXPECT_EQ(rc.CombineTransparency(c.t), c.appended);
    ASSERT_EQ(rc.AppendTransformation(MGLAffine(), c.t), 0);
    EXPECT_EQ(rc.CurrentTransparency(), c.appended);

    // The 3D form: the old value kept, then appended to.
    Recorder r3;
    r3.SetTransformation(MGLAffine(), c.old);
    r3.AppendMatrixTransformation(S3DMatrix(), S3DVector(), nullptr, c.t);
    S3DMatrix m;
    S3DVector v;
    S3DColor colour{};
    int32_t t = 0;
    r3.GetMatrixTransformation(m, v, colour, t);
    EXPECT_EQ(t, c.appended);
  }
}

// Lying kinds, sizes and null blocks answer -1 or 3 and change nothing.
TEST_F(S3DRenderParameterContextAttackTest, OptionalFeaturesWithLyingKindsAndSizes) {
  Recorder rc;
  const OptionalContextSet before = rc.GetRenderBufferState();
  alignas(16) unsigned char block[256];
  std::memset(block, 0xA5, sizeof block);
  const uint32_t sizes[] = {0, 1, 2, 3, 5, 8, 11, 13, 55, 57, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  for (int32_t kind = 0; kind <= 10; ++kind) {
    if (kind == 7) continue;
    for (uint32_t size : sizes) {
      if (kind == 0 && size == 1) continue;  // a read of kind 0 into 1 byte is allowed
      SCOPED_TRACE(testing::Message() << kind << " " << size);
      EXPECT_EQ(rc.SetOptionalFeature(kind, -1, block, size), 3);
      unsigned char out[256];
      std::memset(out, 0x5A, sizeof out);
      EXPECT_EQ(rc.GetOptionalFeature(kind, -1, out, size), 3);
      EXPECT_EQ(out[0], 0x5A);
    }
    // The right size without a block: only the kinds whose value is the
    // flags argument take it.
    const uint32_t right[] = {4, kS3DEnvironmentMappingSize, 12, 4, 4, 4, kOptionalContextSetSize, 0, 4, 4, 4};
    const bool flagsOnly = kind == 0 || (kind >= 3 && kind <= 5);
    if (!flagsOnly) { EXPECT_EQ(rc.SetOptionalFeature(kind, 0, nullptr, right[kind]), 3) << kind; }
    EXPECT_EQ(rc.GetOptionalFeature(kind, 0, nullptr, right[kind]), 3) << kind;
  }
  for (int32_t kind : {-1, 7, 11, 64, kMin, kMax}) {
    EXPECT_EQ(rc.SetOptionalFeature(kind, 0, block, 4), -1) << kind;
    EXPECT_EQ(rc.GetOptionalFeature(kind, 0, block, 4), -1) << kind;
  }
  const OptionalContextSet& after = rc.GetRenderBufferState();
  EXPECT_TRUE(after.IsEqual(before));
  EXPECT_EQ(after.nOptionMask, before.nOptionMask);
  EXPECT_FALSE(rc.GetOptionalFeature0());
}

// Meshes and triangles of every odd shape: no cells, no image, 0 x 0 and
// 1 x 1 images, NaN and coincident corners.
TEST_F(S3DRenderParameterContextAttackTest, MeshesAndTrianglesOfOddShapes) {
  auto one = material_test::NewImage(1, 1);
  const S2DFloatVector grid[4] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const MGLPaintParam param;
  struct Case {
    int32_t cols, rows;
    bool image;
    int32_t result;
    size_t draws;
  };
  const Case cases[] = {
      {1, 1, false, 3, 0}, {0, 1, true, 0, 0},    {1, 0, true, 0, 0},    {-1, 1, true, 0, 0},
      {1, -1, true, 0, 0}, {kMin, kMin, true, 0, 0}, {kMax, 0, true, 0, 0}, {0, kMax, true, 0, 0},
      {1, 1, true, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
    Recorder rc;
    EXPECT_EQ(rc.DrawMesh(grid, nullptr, c.cols, c.rows, param, c.image ? one.get() : nullptr, nullptr), c.result);
    EXPECT_EQ(rc.images.size(), c.draws);
  }
  {
    Recorder rc;
    EXPECT_EQ(rc.DrawMesh(nullptr, nullptr, 1, 1, param, one.get(), nullptr), 3);
    EXPECT_TRUE(rc.images.empty());
  }
  // Degenerate grids still issue their two triangles each.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const S2DFloatVector odd[][4] = {
      {{nan, 0}, {10, nan}, {0, 10}, {nan, nan}},
      {{5, 5}, {5, 5}, {5, 5}, {5, 5}},
      {{-3e38f, -3e38f}, {3e38f, -3e38f}, {-3e38f, 3e38f}, {3e38f, 3e38f}},
  };
  const MGLImageRect empty{0, 0, 0, 0};
  for (const auto& corners : odd) {
    Recorder rc;
    EXPECT_EQ(rc.DrawMesh(corners, corners, 1, 1, param, one.get(), &empty), 0);
    EXPECT_EQ(rc.images.size(), 2u);
    EXPECT_EQ(rc.DrawTriangleImage(corners, corners, param, one.get()), 0);
    EXPECT_EQ(rc.images.size(), 3u);
  }
  // A triangle without an image or corners is refused like a mesh.
  Recorder rc;
  EXPECT_EQ(rc.DrawTriangleImage(grid, grid, param, nullptr), 3);
  EXPECT_EQ(rc.DrawTriangleImage(nullptr, grid, param, one.get()), 3);
  EXPECT_EQ(rc.DrawTriangleImage(grid, nullptr, param, one.get()), 3);
  EXPECT_TRUE(rc.images.empty());
  EXPECT_EQ(rc.DrawImages(1, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(rc.DrawImages(0, nullptr, nullptr, nullptr), 0);
}

// View rects at the 32-bit ends are cut to the image without wrapping.
TEST_F(S3DRenderParameterContextAttackTest, TargetRectsAtTheIntegerEnds) {
  auto image = material_test::NewImage(100, 50);
  struct Case {
    MGLImageRect view, expected;
  };
  const Case cases[] = {
      {{kMin, kMin, kMax, kMax}, {0, 0, 0, 0}},
      {{-10, -10, kMax, kMax}, {0, 0, 100, 50}},
      {{kMax, kMax, kMax, kMax}, {0, 0, 0, 0}},
      {{90, 40, kMax, kMax}, {90, 40, 10, 10}},
      {{10, 10, -5, -5}, {0, 0, 0, 0}},
      {{10, 10, kMin, kMin}, {0, 0, 0, 0}},
      {{kMin, 0, kMax, 50}, {0, 0, 0, 0}},
      {{50, 25, 0, 0}, {0, 0, 0, 0}},
      {{99, 49, 1, 1}, {99, 49, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view.x << " " << c.view.y << " " << c.view.w << " " << c.view.h);
    Recorder rc;
    EXPECT_EQ(rc.AttachTargetImage(image.get(), nullptr, &c.view), 0);
    MGLImageRect got{1, 2, 3, 4};
    EXPECT_EQ(rc.GetViewPort(&got), 0);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.w, c.expected.w);
    EXPECT_EQ(got.h, c.expected.h);
  }
  Recorder rc;
  EXPECT_EQ(rc.GetViewPort(nullptr), 3);
}

// Temporaries whose destructors call back in, one handed over twice, and
// stereo pairs attached and let go in every order.
TEST_F(S3DRenderParameterContextAttackTest, TemporariesAndStereoInEveryOrder) {
  int deleted = 0;
  struct Mark : ZSLObject {
    Mark(int* c, S3DRenderParameterContext* back) : count(c), context(back) {}
    ~Mark() override {
      ++*count;
      // Re-entry: a further temporary and a detach from inside a delete.
      if (context) {
        context->AddTemporaryObject(new Mark(count, nullptr));
        context->DetachTargetImage();
      }
    }
    int* count;
    S3DRenderParameterContext* context;
  };
  {
    Recorder rc;
    rc.AddTemporaryObject(new Mark(&deleted, &rc));
    rc.AddTemporaryObject(new Mark(&deleted, nullptr));
    Mark* twice = new Mark(&deleted, nullptr);
    rc.AddTemporaryObject(twice);
    rc.AddTemporaryObject(twice);  // held once, deleted once
    EXPECT_EQ(rc.DetachTargetImage(), 0);
    EXPECT_EQ(deleted, 4);
    rc.AddTemporaryObject(new Mark(&deleted, &rc));
  }  // the destructor deletes what is left, re-entry included
  EXPECT_EQ(deleted, 6);

  std::unique_ptr<MGLImage> pair[4];
  for (auto& p : pair) p = material_test::NewImage(64, 32);
  MGLImageObject *right = pair[0].get(), *left = pair[1].get(), *rz = pair[2].get(), *lz = pair[3].get();
  const MGLImageRect view{0, 0, 64, 32};
  using Step = void (*)(Recorder&, MGLImageObject*, MGLImageObject*, MGLImageObject*, MGLImageObject*,
                        const MGLImageRect&);
  const Step steps[] = {
      [](Recorder& r, MGLImageObject* a, MGLImageObject* b, MGLImageObject* c, MGLImageObject* d,
         const MGLImageRect& v) { r.AttachStereoTargetImages(a, b, c, d, &v); },
      [](Recorder& r, MGLImageObject*, MGLImageObject*, MGLImageObject*, MGLImageObject*, const MGLImageRect&) {
        r.DetachTargetImage();
      },
      [](Recorder& r, MGLImageObject*, MGLImageObject*, MGLImageObject*, MGLImageObject*, const MGLImageRect&) {
        r.SelectParallaxView(1);
      },
      [](Recorder& r, MGLImageObject*, MGLImageObject*, MGLImageObject*, MGLImageObject*, const MGLImageRect&) {
        r.SelectParallaxView(0);
      },
      [](Recorder& r, MGLImageObject*, MGLImageObject*, MGLImageObject*, MGLImageObject*, const MGLImageRect&) {
        r.SelectParallaxView(-7);
      },
      [](Recorder& r, MGLImageObject*, MGLImageObject*, MGLImageObject*, MGLImageObject*, const MGLImageRect&) {
        r.AttachStereoTargetImages(nullptr, nullptr, nullptr, nullptr, nullptr);
      },
  };
  constexpr int kSteps = int(sizeof steps / sizeof steps[0]);
  // Every sequence of three steps ends in a consistent state.
  for (int a = 0; a < kSteps; ++a)
    for (int b = 0; b < kSteps; ++b)
      for (int c = 0; c < kSteps; ++c) {
        SCOPED_TRACE(testing::Message() << a << b << c);
        Recorder rc;
        for (int s : {a, b, c}) steps[s](rc, right, left, rz, lz, view);
        MGLImageObject* target = rc.GetTargetImage();
        if (rc.IsStereoTarget()) {
          const bool leftView = rc.CurrentParallaxView() == 1;
          EXPECT_TRUE(target == (leftView ? left : right) || target == nullptr);
          EXPECT_EQ(rc.GetTargetZBuffer(), target == left ? lz : target == right ? rz : nullptr);
        } else {
          EXPECT_EQ(target, nullptr);
        }
      }
}

// Replaying into the same context again keeps one copy of each shadow map.
TEST_F(S3DRenderParameterContextAttackTest, RepeatedReplaysKeepOneShadowMapEach) {
  Recorder from, to;
  const S3DRenderContextInterface::ShadowMapInfo info;
  ASSERT_EQ(from.SetShadowMap(1, FakeImage(1), info, nullptr), 0);
  ASSERT_EQ(from.SetShadowMap(1, FakeImage(2), info, nullptr), 0);
  ASSERT_EQ(from.SetShadowMap(2, FakeImage(3), info, FakeImage(4)), 0);
  for (int frame = 0; frame < 5; ++frame) from.CopyParametersTo(&to);
  uint32_t count = 0;
  const S3DRenderParameterContext::ShadowMapEntry* maps = to.GetShadowMaps(count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(maps[0].pDepth, FakeImage(1));
  EXPECT_EQ(maps[1].pDepth, FakeImage(2));
  EXPECT_EQ(maps[2].pSecond, FakeImage(4));
  // A map that differs in anything is one more: another part of the same
  // depth image, another second image.
  S3DRenderContextInterface::ShadowMapInfo part = info;
  part.vTarget.x = 64.0f;
  ASSERT_EQ(to.SetShadowMap(2, FakeImage(3), part, FakeImage(4)), 0);
  ASSERT_EQ(to.SetShadowMap(2, FakeImage(3), info, FakeImage(5)), 0);
  maps = to.GetShadowMaps(count);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(maps[3].info.vTarget.x, 64.0f);
  EXPECT_EQ(maps[4].pSecond, FakeImage(5));
}

// Lists handed back in from the context's own storage.
TEST_F(S3DRenderParameterContextAttackTest, OwnListsHandedBackIn) {
  Recorder rc;
  std::vector<S3DLightEntry> lights(6);
  for (size_t i = 0; i < lights.size(); ++i) {
    lights[i].typeLight = i % 2 ? lightTypeVector : lightTypePoint;
    lights[i].rgbColor = uint32_t(i);
  }
  ASSERT_EQ(rc.SetLightEntries(lights.data(), uint32_t(lights.size())), 0);
  uint32_t count = 0;
  const S3DLightEntry* own = rc.GetVectorLights(count);
  ASSERT_EQ(count, 3u);
  ASSERT_EQ(rc.SetLightEntries(own, count), 0);
  own = rc.GetVectorLights(count);
  ASSERT_EQ(count, 3u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(own[i].rgbColor, 2 * i + 1);
    EXPECT_EQ(own[i].nReserved2[0], i);
  }
  rc.GetPointLights(count);
  EXPECT_EQ(count, 0u);

  MGLImageObject* list[3] = {FakeImage(1), FakeImage(2), FakeImage(3)};
  ASSERT_EQ(rc.AttachMultiTargetImages(list, 3), 0);
  MGLImageObject* const* held = rc.GetMultiTargetImages(&count);
  ASSERT_EQ(rc.AttachMultiTargetImages(held, count), 0);
  held = rc.GetMultiTargetImages(&count);
  ASSERT_EQ(count, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(held[i], list[i]);
  EXPECT_EQ(rc.AttachMultiTargetImages(list, 65), 3);
  EXPECT_EQ(rc.AttachMultiTargetImages(nullptr, 0xFFFFFFFFu), 0);  // a null list is none
  rc.GetMultiTargetImages(&count);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace MirelGL
