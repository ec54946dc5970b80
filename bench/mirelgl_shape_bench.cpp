// 10,000 random shapes (polygons of 3 to 8 points and closed paths of 2 to
// 4 Bezier segments, about 40 pixels across) rendered to 8-bit coverage:
// the image object's filled shapes (even-odd mask at 8 x 8 samples) against
// cairo filling an A8 surface of the same size, even-odd, grey
// antialiasing, in one run. Counter "diff": the mean absolute difference
// of the two coverages in levels of 255 (one of our steps is 4).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;
using P = S2DFloatVector;

// Shapes() and Frames() build their tables once from a fixed seed, and both benchmarks draw the
// same shapes one at a time, each into a fresh image or surface, so creating that storage is part
// of both timings. After its timed loop, BM_MirelGLShapes draws every shape again with both
// libraries and compares them pixel by pixel. There cairo takes its origin and size from the image
// just made, while BM_CairoShapes takes them from Frames().
constexpr int kShapes = 10000;

// points holds a polygon's corners, or a start point followed by three points per Bezier segment:
// two controls and an end.
struct Shape {
  bool bezier;
  std::vector<P> points;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = [] {
    std::vector<Shape> s(kShapes);
    uint32_t seed = 99;
    // The state wraps modulo 2^32; its low eight bits, the least random ones in such a generator,
    // are dropped.
    auto next = [&] {
      seed = seed * 1664525 + 1013904223;
      return seed >> 8;
    };
    auto coord = [&](float span) { return float(next() % 100000) / 100000.0f * span; };
    for (int i = 0; i < kShapes; ++i) {
      s[i].bezier = i % 2 == 1;
      // A path of k segments needs 3k + 1 points, so Bezier shapes get 7, 10 or 13.
      s[i].points.resize(s[i].bezier ? 3 * (2 + next() % 3) + 1 : 3 + next() % 6);
      const float ox = coord(200), oy = coord(200);
      for (P& p : s[i].points) p = P(ox + coord(40), oy + coord(40));
      // With the last end point equal to the start, the path closes without an extra straight
      // edge.
      if (s[i].bezier) s[i].points.back() = s[i].points.front();
    }
    return s;
  }();
  return shapes;
}

// Meant for a function-local static: Initialize then runs once, although the library may call the
// benchmark function several times to settle its iteration count.
struct SystemLayer {
  SystemLayer() { MSystem::Initialize(); }
};

// The translation stays in force on cr, so each shape needs its own context. No source is set:
// cairo's default opaque black gives alpha 255 at full coverage.
void FillCairo(cairo_t* cr, const Shape& s, const MGLPoint& origin) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_translate(cr, -origin.x, -origin.y);
  cairo_move_to(cr, s.points[0].x, s.points[0].y);
  if (s.bezier) {
    // For 7 points i takes 1 and 4; each curve starts where the previous one ended.
    for (size_t i = 1; i + 2 < s.points.size(); i += 3)
      cairo_curve_to(cr, s.points[i].x, s.points[i].y, s.points[i + 1].x, s.points[i + 1].y, s.points[i + 2].x,
                     s.points[i + 2].y);
  } else {
    for (size_t i = 1; i < s.points.size(); ++i) cairo_line_to(cr, s.points[i].x, s.points[i].y);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The origin and size our shapes get, for cairo to use the same.
struct Frame {
  MGLPoint origin;
  MGLSize size;
};

const std::vector<Frame>& Frames() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> f(kShapes);
    for (int i = 0; i < kShapes; ++i) {
      const Shape& s = Shapes()[i];
      float minX = s.points[0].x, minY = s.points[0].y, maxX = minX, maxY = minY;
      // A Bezier curve stays inside the hull of its control points, so their extremes bound the
      // curve too.
      for (const P& p : s.points) {
        minX = std::min(minX, p.x), minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
      }
      f[i].origin = MGLPoint(int32_t(std::floor(minX)), int32_t(std::floor(minY)));
      // For x from 3.6 to 20.2 the origin is 3 and the width rint(18.2) = 18, columns 3 to 20. The
      // added 1 keeps the size at least 1 for a shape without extent.
      f[i].size = MGLSize(int32_t(std::rint(maxX - f[i].origin.x + 1)), int32_t(std::rint(maxY - f[i].origin.y + 1)));
    }
    return f;
  }();
  return frames;
}

void BM_MirelGLShapes(benchmark::State& state) {
  static SystemLayer system;
  const std::vector<Shape>& shapes = Shapes();
  double diff = 0;
  for (auto _ : state) {
    for (const Shape& s : shapes) {
      MGLImage image;
      MGLPoint origin;
      const uint32_t n = uint32_t(s.points.size());
      if (s.bezier)
        image.CreateFilledBezierShape(&origin, s.points.data(), n, 1);
      else
        image.CreateFilledPolygonShape(&origin, s.points.data(), n, 1);
      benchmark::DoNotOptimize(image.GetBuffer());
    }
  }
  // Agreement with cairo, once, outside the timing.
  double total = 0, pixels = 0;
  for (int i = 0; i < kShapes; ++i) {
    const Shape& s = shapes[i];
    MGLImage image;
    MGLPoint origin;
    const uint32_t n = uint32_t(s.points.size());
    if (s.bezier)
      image.CreateFilledBezierShape(&origin, s.points.data(), n, 1);
    else
      image.CreateFilledPolygonShape(&origin, s.points.data(), n, 1);
    const MGLSize size = image.GetImageSize();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size.w, size.h);
    cairo_t* cr = cairo_create(surface);
    FillCairo(cr, s, origin);
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so the two buffers are each stepped by their own pitch.
    const int stride = cairo_image_surface_get_stride(surface);
    MGLImageBuffer* b = image.GetBuffer();
    for (int32_t y = 0; y < size.h; ++y)
      for (int32_t x = 0; x < size.w; ++x)
        total += std::fabs(double(b->pixels[int64_t(b->info.pitchLine) * y + x]) - data[y * stride + x]);
    pixels += double(size.w) * size.h;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // The mean is over pixels, not shapes: large shapes weigh more, and empty pixels that agree
  // lower it.
  diff = total / pixels;
  state.counters["diff"] = diff;
  state.SetItemsProcessed(int64_t(state.iterations()) * kShapes);
}
BENCHMARK(BM_MirelGLShapes)->Unit(benchmark::kMillisecond);

void BM_CairoShapes(benchmark::State& state) {
  const std::vector<Shape>& shapes = Shapes();
  const std::vector<Frame>& frames = Frames();
  for (auto _ : state) {
    for (int i = 0; i < kShapes; ++i) {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, frames[i].size.w, frames[i].size.h);
      cairo_t* cr = cairo_create(surface);
      FillCairo(cr, shapes[i], frames[i].origin);
      cairo_surface_flush(surface);
      benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kShapes);
}
BENCHMARK(BM_CairoShapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
