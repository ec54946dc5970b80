/*
 * Runs the painting and drawing interfaces against PaintRecorder, which keeps the triangle draws,
 * lines and polygons it receives, so the tests can check geometry without comparing pixels. State
 * tests follow one context through attach, detach, push and pop, and each expectation there
 * depends on the calls before it. Shape tests look at what a mesh, ellipse, arc or curve is broken
 * down into, and at the segment counts chosen for it. The mesh point functions are checked as
 * inverses of each other.
 */
#include "common/mirelgl/mgl_paint_context_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "paint_recorder.h"


namespace mgl_paint_context_interface_test {
using namespace MirelGL;

// A failed creation is recorded but the image is still returned. The caller must keep it alive
// while a context has it attached, since the context hands back this same pointer.
std::unique_ptr<MGLImage> NewImage(int32_t w, int32_t h) {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(w, h, formatARGB, 32, 0), 0);
  return img;
}


TEST(MGLPaintParameterContext, TargetsAndViewPort) {
  PaintRecorder pc;
  auto img = NewImage(40, 30);
  EXPECT_EQ(pc.AttachTargetImage(nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(pc.AttachTargetImage(img.get(), nullptr, nullptr), 0);
  MGLImageRect vp;
  pc.GetViewPort(&vp);
  EXPECT_EQ(vp, MGLImageRect(0, 0, 40, 30));
  // The viewport is the overlap with the 40 x 30 image: x 30..50 is cut to 30..40 and y -5..5 to
  // 0..5, which leaves (30, 0, 10, 5).
  const MGLImageRect part(30, -5, 20, 10);
  EXPECT_EQ(pc.AttachTargetImage(img.get(), nullptr, &part), 0);
  pc.GetViewPort(&vp);
  EXPECT_EQ(vp, MGLImageRect(30, 0, 10, 5));
  const MGLImageRect outside(50, 0, 10, 10);
  EXPECT_EQ(pc.AttachTargetImage(img.get(), nullptr, &outside), 1);
  EXPECT_EQ(pc.GetTargetImage(), img.get());  // kept attached
  EXPECT_EQ(pc.DetachTargetImage(), 0);
  EXPECT_EQ(pc.GetTargetImage(), nullptr);
  EXPECT_EQ(pc.GetPaintFlags(), uint64_t(paintSmoothStretch));
}

TEST(MGLPaintParameterContext, TransformationStack) {
  PaintRecorder pc;
  MGLAffine a;
  // With no transformation set, reading the affine reports 1 while the transparency reads as 0,
  // which is opaque.
  EXPECT_EQ(pc.CurrentAffine(&a), 1);
  EXPECT_EQ(pc.CurrentTransparency(), 0);
  EXPECT_EQ(pc.PopTransformation(), 1);
  EXPECT_FALSE(pc.TopTransformation(&a));
  EXPECT_EQ(pc.AppendTransformation(MGLAffine(1, 0, 0, 1, 5, 6), 128), 0);
  EXPECT_EQ(pc.CurrentTransparency(), 128);
  EXPECT_EQ(pc.PushTransformation(), 0);
  // What stays visible is multiplied: 128 of 256 twice leaves 64, so the transparency becomes 256
  // - 64 = 192.
  EXPECT_EQ(pc.AppendTransformation(MGLAffine(2, 0, 0, 2, 1, 1), 128), 0);
  EXPECT_EQ(pc.CurrentTransparency(), 192);
  ASSERT_EQ(pc.CurrentAffine(&a), 0);
  EXPECT_FLOAT_EQ(a.a11, 2);
  // The inner offset 1 is moved by the outer 5, giving 6; the opposite order would give 2 * 5 + 1
  // = 11.
  EXPECT_FLOAT_EQ(a.a13, 6);  // the appended transform applies first
  // An excessive transparency ends at 256, the fully transparent limit.
  EXPECT_EQ(pc.AppendTransformation(MGLAffine(), 999), 0);
  EXPECT_EQ(pc.CurrentTransparency(), 256);
  EXPECT_EQ(pc.PopTransformation(), 0);
  EXPECT_EQ(pc.CurrentTransparency(), 128);
  // Setting replaces the current state; combining would have kept the 128.
  pc.SetTransformation(MGLAffine(), 0);
  EXPECT_EQ(pc.CurrentTransparency(), 0);
  EXPECT_EQ(pc.ResetTransformation(), 0);
  EXPECT_EQ(pc.PopTransformation(), 1);
}

TEST(MGLPaintParameterContext, MeshDrawsTwoTrianglesPerCell) {
  PaintRecorder pc;
  auto img = NewImage(16, 8);
  // Corners go row by row: top-left, top-right, bottom-left, bottom-right. The 16 x 8 image covers
  // 32 x 16 here, a scale of 2 both ways.
  const S2DFloatVector dst[4] = {{100, 100}, {132, 100}, {100, 116}, {132, 116}};
  MGLPaintParam p;
  EXPECT_EQ(pc.DrawMesh(dst, nullptr, 1, 1, p, nullptr, nullptr), 3);
  EXPECT_EQ(pc.DrawMesh(dst, nullptr, 1, 1, p, img.get(), nullptr), 0);
  // Two draws in total also prove that the call without an image recorded nothing.
  ASSERT_EQ(pc.draws.size(), 2u);
  EXPECT_EQ(pc.draws[0].param.nFlags, 0x380u);
  EXPECT_EQ(pc.draws[1].param.nFlags, uint32_t(paintPolygonShaped));
  EXPECT_FALSE(pc.draws[0].hasClip);
  // Second triangle: source top-right, bottom-left, bottom-right.
  ASSERT_EQ(pc.draws[1].vertices.size(), 6u);
  // Vertices are flat x, y pairs: index 0 is the x of the top-right corner, index 3 the y of the
  // bottom-left one.
  EXPECT_FLOAT_EQ(pc.draws[1].vertices[0], 16);
  EXPECT_FLOAT_EQ(pc.draws[1].vertices[3], 8);
  S2DFloatVector m = pc.draws[1].affine.Transform(S2DFloatVector(16, 8));
  EXPECT_NEAR(m.x, 132, 1e-4);
  EXPECT_NEAR(m.y, 116, 1e-4);
  pc.draws.clear();
  pc.DrawMesh(dst, nullptr, 0, 1, p, img.get(), nullptr);
  EXPECT_TRUE(pc.draws.empty());
  // Triangle draws and image lists.
  const S2DFloatVector s3[3] = {{0, 0}, {16, 0}, {0, 8}};
  EXPECT_EQ(pc.DrawTriangleImage(dst, s3, p, img.get()), 0);
  EXPECT_EQ(pc.draws.back().param.countVertex, 3);
  MGLImageObject* imgs[2] = {img.get(), nullptr};
  MGLPaintParam ps[2];
  EXPECT_EQ(pc.DrawImages(2, ps, imgs, nullptr), 3);  // the last result
  EXPECT_EQ(pc.DrawImages(0, nullptr, nullptr, nullptr), 0);
}

TEST(MeshPoints, MapThenFindOnSkewedMesh) {
  // 2 x 2 cells, skewed and stretched.
  S2DFloatVector mesh[9];
  // The r * c term keeps the cells from being parallelograms, so one affine map for the whole mesh
  // would not pass. Rows hold 3 points, one more than the cells across.
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 2; ++c) mesh[r * 3 + c] = S2DFloatVector(10.0f * c + 4.0f * r + 0.5f * r * c, 7.0f * r - 2.0f * c);
  // One point for each of the four cells, so choosing the cell is tested along with the position
  // inside it.
  const S2DFloatVector grids[] = {{0.25f, 0.75f}, {1.6f, 0.3f}, {1.5f, 1.5f}, {0.9f, 1.1f}};
  for (const S2DFloatVector& g : grids) {
    S2DFloatVector dest, back;
    ASSERT_TRUE(MapMeshPoint(2, mesh, 2, &dest, g));
    ASSERT_TRUE(FindMeshPoint(2, mesh, 2, &back, dest)) << g.x << "," << g.y;
    EXPECT_NEAR(back.x, g.x, 1e-4);
    EXPECT_NEAR(back.y, g.y, 1e-4);
  }
  S2DFloatVector out;
  // The valid range is half open: a coordinate equal to the cell count, 2, is already outside.
  EXPECT_FALSE(MapMeshPoint(2, mesh, 2, &out, S2DFloatVector(2.0f, 0.5f)));
  EXPECT_FALSE(MapMeshPoint(2, mesh, 2, &out, S2DFloatVector(-0.1f, 0.5f)));
  EXPECT_FALSE(FindMeshPoint(2, mesh, 2, &out, S2DFloatVector(500, 500)));
}

TEST(MGLDrawContext, SegmentRules) {
  PaintRecorder dc;
  dc.DrawEllipse(0, 0, 1, 1, 0, 0, 0);
  dc.DrawEllipse(0, 0, 200, 200, 0, 0, 0);
  ASSERT_EQ(dc.lineCounts.size(), 2u);
  EXPECT_EQ(dc.lineCounts[0], 32u);
  EXPECT_EQ(dc.lineCounts[1], 90u);
  EXPECT_EQ(mglArcOutlineSegments(1, 1, 1), 12u);
  // Counts are cut down to a multiple of 4: 50 becomes 48 here, and 1571 becomes 1568 below.
  EXPECT_EQ(mglArcOutlineSegments(100, 100, 3.14159265358979), 48u);  // rint(50) with bits cleared
  EXPECT_EQ(mglEllipseFillSegments(1, 1), 12u);
  EXPECT_EQ(mglEllipseFillSegments(1000, 1000), 1568u);  // rint(1570.8) = 1571 -> 1568
  EXPECT_EQ(mglArcFillSegments(1, 1, 1), 6u);
  EXPECT_EQ(mglArcFillSegments(1000, 1000, 3), 180u);
  EXPECT_EQ(dc.DrawBezier(nullptr, 0, 0, 0, 0), 1);
  const S2DFloatVector three[3] = {{0, 0}, {1, 1}, {2, 0}};
  EXPECT_EQ(dc.DrawBezier(three, 3, 0, 0, 0), 1);
  EXPECT_EQ(dc.lineCounts.size(), 2u);
  // The control polygon is 100 + 100 + 100 = 300 long, and the curve must end at the fourth point,
  // x = 100, not at x = 7.
  const S2DFloatVector curve[5] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}, {7, 7}};  // the fifth point is ignored
  EXPECT_EQ(dc.DrawBezier(curve, 5, 0, 0, 0), 0);
  EXPECT_EQ(dc.lineCounts.back(), 75u);  // rint(300 / 4) samples after the first point
  EXPECT_FLOAT_EQ(dc.lines.back().back().x, 100);
  EXPECT_FLOAT_EQ(dc.lines.back()[0].x, 0);
}

TEST(MGLDrawContext, FillsReduceToPolygons) {
  PaintRecorder dc;
  // The qualified name bypasses virtual dispatch, so the interface's own reduction to a polygon
  // runs even where a derived class overrides it. Vertex 2 is the corner opposite the origin: 2 +
  // 4 and 3 + 5.
  dc.MGLDrawContextInterface::FillRectangle(2, 3, 4, 5, 0, 0, 0);
  ASSERT_EQ(dc.polygons.size(), 1u);
  EXPECT_FLOAT_EQ(dc.polygons[0][2].x, 6);
  EXPECT_FLOAT_EQ(dc.polygons[0][2].y, 8);
  dc.FillEllipse(10, 10, 1, 1, 0, 0, 0);
  EXPECT_EQ(dc.polygons.back().size(), 12u);
  dc.polygons.clear();
  EXPECT_EQ(dc.FillArc(0, 0, 1, 1, 0, 4.0, 0, 0, 0), 0);
  ASSERT_EQ(dc.polygons.size(), 2u);  // pieces of at most pi
  EXPECT_EQ(dc.polygons[0].size(), 8u);  // 6 segments: 7 arc points and the centre
  EXPECT_FLOAT_EQ(dc.polygons[0].back().x, 0);
  dc.polygons.clear();
  // Equal angles sweep nothing, which counts as success without a polygon.
  EXPECT_EQ(dc.FillArc(0, 0, 1, 1, 1.0, 1.0, 0, 0, 0), 0);
  EXPECT_TRUE(dc.polygons.empty());
  dc.lines.clear();
  // The angles come in descending order and are swapped: the first arc point is at 5 + cos(0) = 6,
  // where starting from 1.0 would give about 5.54.
  dc.DrawArc(5, 5, 1, 1, 1.0, 0.0, 0, 0, 0);
  ASSERT_EQ(dc.lines.size(), 1u);
  EXPECT_EQ(dc.lines[0].size(), 15u);  // centre, 13 arc points, centre
  EXPECT_NEAR(dc.lines[0][1].x, 6, 1e-6);  // from the smaller angle
}

}  // namespace mgl_paint_context_interface_test
