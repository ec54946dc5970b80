// The viewport record: the fit of a view into its target (letterbox,
// 1-pixel snap, rotation), sub-viewports, depth conversions and point
// mappings; on llvmpipe the loaded fixed-function matrices and the
// context's current projection.
#include "common/mirelgl/gl/mgl_opengl_viewport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_projection.h"
#include "platform/ui_thread.h"
#include "support/heap_balance.h"
#include "support/gl_device_test.h"
#include "support/software_gl.h"

namespace mgl_opengl_viewport_test {

using MirelGL::MGLOpenGLContext;
using MirelGL::MGLOpenGLViewport;
using MirelGL::S4DFloatMatrix;
using Rect = MGLOpenGLViewport::Rect;
namespace gl = platform::gl;

// One row of the fit test: the target and view sizes given to the record, whether a quarter turn
// is allowed, and the exact integer viewport and rotation state expected back. View sizes may be
// zero or negative here, because the record has to correct them itself.
struct FitCase {
  int32_t targetW, targetH, viewW, viewH;
  bool allowRotation;
  Rect viewport;
  bool rotated;
};

TEST(OpenGLViewportTest, FitsTheViewIntoTheTarget) {
  // For 800x480 with a 640x480 view the height limits the scale to 1, so the width stays 640 and
  // (800 - 640) / 2 = 80 is left on each side. For 801x600 a single spare column is given to the
  // picture instead of becoming a bar. With rotation allowed, 480x800 takes the turned view at
  // 480x640 and y = (800 - 640) / 2 = 80; without it the scale is 0.75, the height 360 and y =
  // 220.
  const FitCase cases[] = {
      {800, 480, 640, 480, false, {80, 0, 640, 480}, false},
      {1024, 768, 640, 480, false, {0, 0, 1024, 768}, false},
      {801, 600, 800, 600, false, {0, 0, 801, 600}, false},
      {800, 601, 800, 600, false, {0, 0, 800, 601}, false},
      {480, 800, 640, 480, false, {0, 220, 480, 360}, false},
      {480, 800, 640, 480, true, {0, 80, 480, 640}, true},
      // Sizes near 2^31 do not wrap in the products.
      {INT32_MAX, INT32_MAX, 2, 1, false, {0, 536870912, INT32_MAX, INT32_MAX / 2}, false},
      // Zero and negative targets give an empty viewport; the view is at least 1.
      {0, 0, 0, -5, false, {0, 0, 0, 0}, false},
      {-10, 100, 640, 480, false, {0, 50, 0, 0}, false},
  };
  for (const FitCase& c : cases) {
    MGLOpenGLViewport v;
    if (c.allowRotation) v.AllowRotation();
    // Both setters have to refit: the target size is first fitted against the initial 640x480
    // view, and the view size then has to replace that result.
    v.SetTargetSize(c.targetW, c.targetH);
    v.SetViewSize(c.viewW, c.viewH);
    const Rect r = v.GetViewport();
    EXPECT_EQ(r.x, c.viewport.x) << c.targetW << "x" << c.targetH;
    EXPECT_EQ(r.y, c.viewport.y) << c.targetW << "x" << c.targetH;
    EXPECT_EQ(r.width, c.viewport.width) << c.targetW << "x" << c.targetH;
    EXPECT_EQ(r.height, c.viewport.height) << c.targetW << "x" << c.targetH;
    EXPECT_EQ(v.IsRotated(), c.rotated);
    EXPECT_GE(v.GetViewWidth(), 1);
    EXPECT_GE(v.GetViewHeight(), 1);
  }
}

TEST(OpenGLViewportTest, InitialStateAndRotatedTransforms) {
  MGLOpenGLViewport v;
  EXPECT_EQ(v.GetTargetWidth(), 800);
  EXPECT_EQ(v.GetViewWidth(), 640);
  EXPECT_EQ(v.GetNear(), 10.0f);
  EXPECT_EQ(v.GetFar(), 100000.0f);
  EXPECT_FALSE(v.IsProjectionValid());
  EXPECT_EQ(v.GetViewArea()[1], 640.0f);

  v.AllowRotation();
  v.SetTargetSize(480, 800);
  ASSERT_TRUE(v.IsRotated());
  // These coefficients are read by rows, x' = a x + b y + tx and y' = c x + d y + ty. The turn is
  // therefore x' = 480 - y, y' = x, which sends view point (640, 480) to (0, 640).
  const auto& t = v.GetViewToViewport();
  EXPECT_EQ(t.a, 0.0f);
  EXPECT_EQ(t.b, -1.0f);
  EXPECT_EQ(t.c, 1.0f);
  EXPECT_EQ(t.d, 0.0f);
  EXPECT_EQ(t.tx, 480.0f);
  // The same turn in the layout the projection builders take, x' = a x + c y + tx and y' = b x + d
  // y + ty. That is why b and c have the opposite signs here; passing one form where the other is
  // expected would turn the picture the wrong way.
  const auto& p = v.GetProjectionRotation();
  EXPECT_EQ(p.b, 1.0f);
  EXPECT_EQ(p.c, -1.0f);
  EXPECT_EQ(p.tx, 480.0f);
  // The view's top-left corner lands at the target's top-right of the
  // rotated viewport; a view point's round trip returns it.
  const auto corner = v.ViewToTarget({0, 0});
  EXPECT_DOUBLE_EQ(corner.x, 480.0);
  EXPECT_DOUBLE_EQ(corner.y, 80.0);
  // Forbidding rotation refits at once, without a new size: y goes back to the 220 of the upright
  // 480x800 fit.
  v.DisableRotation();
  EXPECT_FALSE(v.IsRotated());
  EXPECT_EQ(v.GetViewport().y, 220);
}

TEST(OpenGLViewportTest, PointMappingsRoundTrip) {
  for (bool rotate : {false, true}) {
    MGLOpenGLViewport v;
    if (rotate) v.AllowRotation();
    // Both targets leave bars, 180 pixels at the left for 1000x480 and 80 at the top for the
    // turned 480x800, so a mapping that forgets the viewport's origin in one direction fails.
    v.SetTargetSize(rotate ? 480 : 1000, rotate ? 800 : 480);
    // The offset is uneven and has mixed signs, so honouring it in only one direction, or swapping
    // its axes, shows up far above the tolerance.
    const MGLOpenGLViewport::Offset offset{7, -3};
    v.Apply(nullptr, &offset);
    for (const auto& p : {MGLOpenGLViewport::Point{0, 0}, {123.5, 77.25}, {640, 480}}) {
      const auto t = v.ViewToTarget(p);
      const auto back = v.TargetToView(t);
      EXPECT_NEAR(back.x, p.x, 1e-3);
      EXPECT_NEAR(back.y, p.y, 1e-3);
      const auto vp = v.ViewportToView(v.ViewToViewport(p));
      EXPECT_NEAR(vp.x, p.x, 1e-3);
      EXPECT_NEAR(vp.y, p.y, 1e-3);
      // The combined transform must agree with the point function, offset and rotation included,
      // because callers may use either.
      const auto m = v.GetViewToTargetTransform();
      EXPECT_NEAR(m.a * p.x + m.b * p.y + m.tx, t.x, 1e-3);
      EXPECT_NEAR(m.c * p.x + m.d * p.y + m.ty, t.y, 1e-3);
    }
  }
}

TEST(OpenGLViewportTest, ApplyWithTheFullRectangleIsApplyWithout) {
  MGLOpenGLViewport a, b;
  // This equals the initial view size, so it has to count as no sub-viewport at all.
  const Rect full{0, 0, 640, 480};
  a.Apply(&full, nullptr);
  b.Apply(nullptr, nullptr);
  EXPECT_FALSE(a.IsSubViewportActive());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.GetViewArea()[i], b.GetViewArea()[i]);
  EXPECT_EQ(a.GetSubViewport().width, 640);

  // The view area is ordered left, right, bottom, top: 100, 100 + 320 = 420, 50 + 240 = 290 and
  // 50. The mapping enlarges the part to the whole view, 640 / 320 = 2 and 480 / 240 = 2, and
  // moves its left edge to 0 with -100 * 2 = -200. The vertical shift is counted from the bottom
  // edge, -(480 - 290) * 2 = -380.
  const Rect part{100, 50, 320, 240};
  a.Apply(&part, nullptr);
  EXPECT_TRUE(a.IsSubViewportActive());
  EXPECT_EQ(a.GetViewArea()[0], 100.0f);
  EXPECT_EQ(a.GetViewArea()[1], 420.0f);
  EXPECT_EQ(a.GetViewArea()[2], 290.0f);
  EXPECT_EQ(a.GetViewArea()[3], 50.0f);
  const auto& m = a.GetSubViewportMapping();
  EXPECT_EQ(m.a, 2.0f);
  EXPECT_EQ(m.d, 2.0f);
  EXPECT_EQ(m.tx, -200.0f);
  EXPECT_EQ(m.ty, -(480.0f - 290.0f) * 2.0f);
  // An empty rectangle leaves the mapping finite.
  const Rect empty{10, 10, 0, 0};
  a.Apply(&empty, nullptr);
  EXPECT_TRUE(std::isfinite(a.GetSubViewportMapping().a));
  // Reapplying takes no arguments and keeps the last rectangle. The empty one still differs from
  // the full view, so it stays active.
  a.Reapply();
  EXPECT_TRUE(a.IsSubViewportActive());
}

TEST(OpenGLViewportTest, DepthConversionsInvertEachOther) {
  // All four rounds share this record, so the range of 1 to 1000 set in the second round stays in
  // force for the orthographic ones.
  MGLOpenGLViewport v;
  for (bool orthographic : {false, true}) {
    for (bool range : {false, true}) {
      if (range) v.SetDepthRange(1.0f, 1000.0f);
      if (orthographic)
        v.SetOrthographic(nullptr);
      else
        v.SetPerspective(nullptr, 512.0f, 1.0, 320.0, 240.0);
      ASSERT_EQ(v.IsOrthographic(), orthographic);
      // In the first round 2 and 3 lie in front of the initial near plane of 10. They come back
      // only if the conversion does not clamp to the depth range. The tolerance below grows with
      // the distance.
      const std::vector<float> z = {2.0f, 10.0f, 55.5f, 100.0f, 250.0f, 999.0f, 3.0f};
      std::vector<float> d(z.size()), back(z.size());
      v.DistanceToDepth(z.data(), d.data(), static_cast<int64_t>(z.size()));
      v.DepthToDistance(d.data(), back.data(), static_cast<int64_t>(z.size()));
      for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(back[i], z[i], z[i] * 1e-4f) << orthographic << range;
      // In place, and through a float image with a padded line.
      std::vector<float> image = {2.0f, 10.0f, -1.0f, 55.5f, 100.0f, -1.0f};
      // Two pixels per row and two rows, with 12 bytes, or three floats, per line. Entries 2 and 5
      // are padding and must keep their -1.
      const MGLOpenGLViewport::FloatImage img{image.data(), 2, 2, 12};
      v.DistanceToDepth(img);
      v.DepthToDistance(img);
      EXPECT_NEAR(image[1], 10.0f, 1e-3f);
      EXPECT_NEAR(image[4], 100.0f, 1e-2f);
      EXPECT_EQ(image[2], -1.0f);
      EXPECT_EQ(image[5], -1.0f);
    }
  }
}

TEST(OpenGLViewportTest, OverlappingAndBadDepthArrays) {
  MGLOpenGLViewport v;
  // Row 2 is (0, 0, 2, 1) and row 3 is (0, 0, 0, 1), so the divisor is 1 and the expected depths
  // are exact integers.
  const S4DFloatMatrix m(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, 0, 1);
  v.LoadProjection(nullptr, m);
  // d = 2 z + 1 over an array shifted by one in either direction.
  std::vector<float> a = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The output starts one float after the input. A plain forward walk would read its own results
  // and give 1, 3, 7, 15 instead of 1, 3, 5, 7.
  v.DistanceToDepth(a.data(), a.data() + 1, 9);
  EXPECT_EQ(a, (std::vector<float>{0, 1, 3, 5, 7, 9, 11, 13, 15, 17}));
  std::vector<float> b = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Here the output lies before the input, so a backward walk would be the wrong one. The last
  // element is outside the output and keeps its 9.
  v.DistanceToDepth(b.data() + 1, b.data(), 9);
  EXPECT_EQ(b, (std::vector<float>{3, 5, 7, 9, 11, 13, 15, 17, 19, 9}));
  // Null input, a negative count and a line too short for its row must all be ignored. One
  // conversion that slipped through would turn b[0] from 3 into 7.
  v.DistanceToDepth(nullptr, b.data(), 4);
  v.DistanceToDepth(b.data(), b.data(), -1);
  v.DistanceToDepth(MGLOpenGLViewport::FloatImage{b.data(), 4, 2, 8});  // line shorter than a row
  EXPECT_EQ(b[0], 3.0f);
  // A lying height and line length whose product overflows are refused
  // before any row is touched.
  v.DistanceToDepth(MGLOpenGLViewport::FloatImage{b.data(), 1, int64_t(1) << 40, int64_t(1) << 40});
  // This count times four bytes per float does not fit in 64 bits, so it has to be refused before
  // any element is read.
  v.DistanceToDepth(b.data(), b.data(), INT64_MAX);
  EXPECT_EQ(b[0], 3.0f);
}

TEST(OpenGLViewportTest, NaNAndZeroSizedProjectionsStayContained) {
  MGLOpenGLViewport v;
  v.SetPerspective(nullptr, std::nanf(""), 0.0, 0.0, 0.0);
  // Valid means that a projection has been loaded, not that its numbers are finite.
  EXPECT_TRUE(v.IsProjectionValid());
  float z = 5.0f, d = 0.0f;
  v.DistanceToDepth(&z, &d, 1);
  EXPECT_TRUE(std::isnan(d));
  // A zero-scaled orthographic area gives non-finite rows, no trap.
  v.SetScaledOrthographic(nullptr, 0.0, 0.0, 0.0);
  EXPECT_TRUE(v.IsOrthographic());
  EXPECT_FALSE(std::isfinite(v.GetProjection().m[0][0]));
}

// Extreme, zero and negative sizes, with and without rotation: the fitted
// viewport stays inside the target and the transforms stay finite.
TEST(OpenGLViewportTest, ExtremeSizesStayInsideTheTarget) {
  const int32_t big = INT32_MAX;
  const int32_t sizes[][4] = {{0, 0, 640, 480},   {-5, 100, 640, 480},  {big, big, 640, 480}, {big, 1, 640, 480},
                              {1, big, 640, 480}, {800, 600, big, 1},   {800, 600, 1, big},   {big, big, big, big},
                              {1, 1, 1, 1},       {800, 600, 0, -7},    {big, 2, 1, big},     {3, 7, 5, 11}};
  for (bool rotation : {false, true}) {
    for (const auto& c : sizes) {
      MGLOpenGLViewport v;
      if (rotation) v.AllowRotation();
      v.SetTargetSize(c[0], c[1]);
      v.SetViewSize(c[2], c[3]);
      const MGLOpenGLViewport::Rect r = v.GetViewport();
      // A negative target counts as 0, and the sums below are done in 64 bits so that an edge past
      // INT32_MAX would be reported instead of wrapping.
      const int64_t tw = std::max(c[0], 0), th = std::max(c[1], 0);
      SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " view " << c[2] << "x" << c[3] << " rot " << rotation);
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_GE(r.width, 0);
      EXPECT_GE(r.height, 0);
      EXPECT_LE(int64_t(r.x) + r.width, tw);
      EXPECT_LE(int64_t(r.y) + r.height, th);
      // This is the inverse direction, where a viewport of width 0 would otherwise mean a division
      // such as 640 / 0.
      const auto& t = v.GetViewportToView();
      for (float f : {t.a, t.b, t.c, t.d, t.tx, t.ty}) EXPECT_TRUE(std::isfinite(f));
      // Only finiteness is checked, since a viewport with no area cannot give the original point
      // back.
      const MGLOpenGLViewport::Point p = v.TargetToView(v.ViewToTarget({1.0, 1.0}));
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
  }
}

// ---- On the driver ----

class OpenGLViewportGLTest : public test_support::SoftwareGlTest {};

TEST_F(OpenGLViewportGLTest, LoadsFixedFunctionMatricesAndBecomesCurrent) {
  MirelGL::MGLOpenGLRenderThreadContext context;
  ASSERT_EQ(context.Start(), 0);
  OnDevice(&context, [&] {
    // Allocated by hand so that the destructor runs inside this block, where its effect on the
    // context can still be observed.
    auto* v = new MGLOpenGLViewport;
    v->SetTargetSize(800, 480);
    v->Apply(nullptr, nullptr);
    int32_t box[4] = {};
    MirelGL::glGetIntegerv(gl::VIEWPORT, box);
    EXPECT_EQ(box[0], 80);
    EXPECT_EQ(box[2], 640);
    EXPECT_EQ(box[3], 480);
    v->SetOrthographic(nullptr);
    EXPECT_EQ(MGLOpenGLContext::GetCurrentProjection(), v);
    float p[16] = {};
    MirelGL::glGetFloatv(gl::PROJECTION_MATRIX, p);
    // GL's columns: element (row i, column j) at j * 4 + i.
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(p[j * 4 + i], v->GetProjection().m[i][j]) << i << j;
    }
    EXPECT_FLOAT_EQ(p[5], 2.0f / 480);
    // The flag turns y over, hence the -1 at row 1, column 1. Mirroring one axis reverses the
    // winding of every triangle, so the front face has to become clockwise along with it.
    v->ResetModelView(nullptr, true);
    MirelGL::glGetFloatv(gl::MODELVIEW_MATRIX, p);
    EXPECT_EQ(p[5], -1.0f);
    int32_t face = 0;
    MirelGL::glGetIntegerv(gl::FRONT_FACE, &face);
    EXPECT_EQ(face, static_cast<int32_t>(gl::CW));
    // A record that goes is no longer the context's projection.
    delete v;
    // Without this reset the context would go on pointing at freed memory.
    EXPECT_EQ(MGLOpenGLContext::GetCurrentProjection(), nullptr);
  });
  context.Stop();
}

}  // namespace
