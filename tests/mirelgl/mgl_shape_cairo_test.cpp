// Filled shapes against cairo's even-odd fill with grey antialiasing into
// an A8 surface: the coverage of each pixel must agree within one of our
// 64 sample steps on average.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "pixel_test_image.h"


namespace mgl_shape_cairo_test {
using namespace MirelGL;
using P = S2DFloatVector;

// Mean absolute difference of our coverage and cairo's over the shape's
// image.
double CompareWithCairo(MGLImage& shape, const MGLPoint& origin, const std::vector<P>& points, bool bezier) {
  // The surface takes the size of our shape image, so both can be compared pixel by pixel.
  const MGLSize size = shape.GetImageSize();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size.w, size.h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  // The shape image starts at origin in the coordinates of the points, so moving by its negative
  // puts cairo's pixel (0, 0) on the same spot.
  cairo_translate(cr, -origin.x, -origin.y);
  cairo_move_to(cr, points[0].x, points[0].y);
  if (bezier) {
    // The first point is the start, and each further curve takes two control points and an end
    // point: 7 points give curves at i = 1 and i = 4.
    for (size_t i = 1; i + 2 < points.size(); i += 3)
      cairo_curve_to(cr, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x,
                     points[i + 2].y);
  } else {
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
  // Finishes pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so they are stepped by the stride and not by the width.
  const int stride = cairo_image_surface_get_stride(surface);
  double sum = 0;
  for (int32_t y = 0; y < size.h; ++y)
    for (int32_t x = 0; x < size.w; ++x) {
      // Starts at zero because a coverage pixel is narrower than the 32-bit variable.
      uint32_t ours = 0;
      shape.GetPixel(&ours, x, y);
      sum += std::fabs(double(ours) - data[y * stride + x]);
    }
  // The data pointer belongs to the surface, so both objects are released after the last read.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return sum / (double(size.w) * size.h);
}

TEST(ShapeCoverage, AgreesWithCairo) {
  mirelgl_test::TestRandom random(2024);
  // Gives values from 0 up to but not including span, in steps of a hundred-thousandth of it.
  auto coord = [&](float span) { return float(random.Next() % 100000) / 100000.0f * span; };
  double worst = 0, total = 0;
  int shapes = 0;
  for (int round = 0; round < 120; ++round) {
    const bool bezier = round % 2 == 1;
    // Bezier shapes get 2 to 4 curves, which is 7, 10 or 13 points, and polygons 3 to 8 corners.
    // Random corners often cross, which exercises the even-odd rule.
    std::vector<P> points(bezier ? 3 * (2 + random.Next() % 3) + 1 : 3 + random.Next() % 6);
    const float ox = coord(50) - 25, oy = coord(50) - 25;
    for (P& p : points) p = P(ox + coord(40), oy + coord(40));
    // Repeats the start as the last end point, so the curve closes without an extra straight edge.
    if (bezier) points.back() = points.front();
    MGLImage shape;
    MGLPoint origin;
    const int32_t r = bezier ? shape.CreateFilledBezierShape(&origin, points.data(), uint32_t(points.size()), 1)
                             : shape.CreateFilledPolygonShape(&origin, points.data(), uint32_t(points.size()), 1);
    ASSERT_EQ(r, 0);
    const double d = CompareWithCairo(shape, origin, points, bezier);
    worst = std::max(worst, d);
    total += d;
    ++shapes;
  }
  RecordProperty("mean_difference", std::to_string(total / shapes));
  RecordProperty("worst_difference", std::to_string(worst));
  // One step of 64 samples is 4 levels of 255.
  EXPECT_LT(total / shapes, 4.0);
  // A single shape may differ by twice the mean limit.
  EXPECT_LT(worst, 8.0);
}

}  // namespace
