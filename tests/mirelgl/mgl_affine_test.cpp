#include "common/mirelgl/mgl_affine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/mgl_color_argb.h"

using namespace MirelGL;

TEST(MGLAffine, MappingOfCarriesSourceTriangleOntoDestination) {
  const S2DFloatVector src[3] = {{1, 2}, {5, 2}, {1, 7}};
  const S2DFloatVector dst[3] = {{10, 10}, {10, 18}, {0, 10}};
  MGLAffine m;
  m.MappingOf(dst, src);
  for (int k = 0; k < 3; ++k) {
    S2DFloatVector p = m.Transform(src[k]);
    EXPECT_NEAR(p.x, dst[k].x, 1e-4);
    EXPECT_NEAR(p.y, dst[k].y, 1e-4);
  }
  MGLAffine inv, id;
  inv.InverseOf(m);
  id.Product(m, inv);
  EXPECT_NEAR(id.a11, 1, 1e-5);
  EXPECT_NEAR(id.a12, 0, 1e-5);
  EXPECT_NEAR(id.a13, 0, 1e-4);
  EXPECT_NEAR(id.a23, 0, 1e-4);
}

TEST(MGLAffine, MappingOfCollinearSourceKeepsFirstPoint) {
  const S2DFloatVector src[3] = {{0, 0}, {1, 1}, {2, 2}};
  const S2DFloatVector dst[3] = {{3, 4}, {9, 9}, {7, 1}};
  MGLAffine m;
  m.MappingOf(dst, src);
  EXPECT_LT(std::fabs(m.a11) + std::fabs(m.a12) + std::fabs(m.a21) + std::fabs(m.a22), 1e-6);
  S2DFloatVector p = m.Transform(src[0]);
  EXPECT_FLOAT_EQ(p.x, 3);
  EXPECT_FLOAT_EQ(p.y, 4);
}

TEST(MGLAffine, ProductInPlaceAppliesRightOperandFirst) {
  MGLAffine scale(2, 0, 0, 3, 0, 0), move(1, 0, 0, 1, 5, -1);
  MGLAffine a = scale;
  a *= move;  // scale after move
  S2DFloatVector p = a.Transform(S2DFloatVector{1, 1});
  EXPECT_FLOAT_EQ(p.x, 12);
  EXPECT_FLOAT_EQ(p.y, 0);
  a = move;
  a.Product(scale, a);
  p = a.Transform(S2DFloatVector{1, 1});
  EXPECT_FLOAT_EQ(p.x, 12);
}

TEST(MGLAffine, RotationTests) {
  MGLAffine m;
  m.SetPosition(40, -3);
  EXPECT_FALSE(m.IsRotation(1e-5));  // a pure translation
  m.SetRotation(3.14159265358979 / 2);
  EXPECT_TRUE(m.IsRotation(1e-5));
  EXPECT_NEAR(m.a21, 1, 1e-6);
  EXPECT_FLOAT_EQ(m.GetPosition().x, 40);
  S2DFloatVector pts[2] = {{1, 0}, {0, 1}};
  m.TransformPoints(pts, pts, 2);
  EXPECT_NEAR(pts[0].x, 40, 1e-5);
  EXPECT_NEAR(pts[0].y, -2, 1e-5);
  EXPECT_NEAR(pts[1].x, 39, 1e-5);
}

TEST(MGLPaintParam, ZeroedAndTransformation) {
  MGLPaintParam p;
  EXPECT_EQ(p.nFlags, 0u);
  EXPECT_EQ(p.pAffine, nullptr);
  EXPECT_EQ(kMGLPaintParamSize, 44u);
  MGLAffine t;
  p.nFlags = paintFixedPosition;
  p.ptPaint = MGLPoint(65536, -32768);
  p.GetTransformation(t);
  EXPECT_FLOAT_EQ(t.a13, 1.0f);
  EXPECT_FLOAT_EQ(t.a23, -0.5f);
  p.nFlags = 0;
  p.ptPaint = MGLPoint(3, 4);
  MGLAffine store;
  p.MakeTransformation(store, 100, 50, 10, 20, 2, 1, 90, 90);
  ASSERT_EQ(p.pAffine, &store);
  S2DFloatVector s = store.Transform(S2DFloatVector{10, 20});  // source point lands on destination
  EXPECT_NEAR(s.x, 100, 1e-4);
  EXPECT_NEAR(s.y, 50, 1e-4);
  EXPECT_NEAR(store.a21, 2, 1e-6);
  EXPECT_NEAR(store.a12, -1, 1e-6);
  p.GetTransformation(t);
  EXPECT_FLOAT_EQ(t.a13, store.a13 + 3);
  EXPECT_FLOAT_EQ(t.a23, store.a23 + 4);
}

TEST(MGLPaintParam, FlagAliases) {
  EXPECT_EQ(paintApplyAlphaMul, paintNoProductOfAlpha);
  EXPECT_EQ(paintFunctionMove, paintNoBlendAlpha);
  EXPECT_EQ(uint32_t(paintFunctionDiv) >> paintFunctionShifter, 0x83u);
  EXPECT_EQ(uint32_t(paintApplyColorMul) & paintMaskApply, 0x820000u);
}

TEST(MGLColorHelpers, ScaleMultiplyAddSaturate) {
  struct Case {
    uint32_t c;
    uint32_t k;
    uint32_t want;
  } cases[] = {{0xFF804020u, 128, 0x7F402010u}, {0xFFFFFFFFu, 256, 0xFFFFFFFFu}, {0x12345678u, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(mglScaleColor(c.c, c.k), c.want) << std::hex << c.c;
  EXPECT_EQ(mglScaleColor(0xFF804020u, 0.5), 0x7F402010u);
  EXPECT_EQ(mglMultiplyColor(0xFF804020u, 0xFF7F0000u), 0xFF400000u);
  EXPECT_EQ(MGLColorARGB(0x80F01020u).AddSaturate(0x90201030u).argb, 0xFFFF2050u);
  const MGLImageRect r(2, 3, 4, 5);
  EXPECT_TRUE(mglPointInRect(r, 2, 3));
  EXPECT_FALSE(mglPointInRect(r, 6, 3));
  EXPECT_FALSE(mglPointInRect(r, 5, 8));
}
