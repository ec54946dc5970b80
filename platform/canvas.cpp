/*
 * Draws into a 32-bit image whose top byte is alpha. Solid rectangles and lines end in Fill, which
 * stores the colour whole, alpha included. Discs, segments and triangles give Shape a point test;
 * Shape turns sample hits into coverage for Blend, which changes the colour but keeps the
 * destination's alpha. The clip is held within the image, so Fill can index pixels without another
 * bounds check.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Moves each colour channel from under towards over by coverage/255. Division truncates towards
// zero, so a falling channel can stop one short: 255 to 0 at coverage 255 gives 1. Blend therefore
// handles full coverage itself.
uint32_t Mix(uint32_t under, uint32_t over, int coverage) {
  uint32_t out = under & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    int u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
    int v = u + ((o - u) * coverage + 127) / 255;
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

// Samples per pixel side for anti-aliased shapes.
constexpr int kSamples = 4;

}  // namespace

Rect Rect::Intersect(const Rect& o) const {
  int l = std::max(x, o.x), t = std::max(y, o.y);
  int r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
  // Disjoint or merely touching rectangles give zero sizes, never negative ones, so Fill's loop
  // does not run.
  if (r <= l || b <= t) return {l, t, 0, 0};
  return {l, t, r - l, b - t};
}

Canvas::Canvas(PixelImage& image) : m_image(image), m_clip{0, 0, image.width, image.height} {}

void Canvas::SetClip(const Rect& clip) { m_clip = clip.Intersect({0, 0, m_image.width, m_image.height}); }

void Canvas::Fill(const Rect& r, uint32_t colour) {
  Rect c = r.Intersect(m_clip);
  for (int y = c.y; y < c.Bottom(); ++y)
    std::fill_n(&m_image.pixels[static_cast<size_t>(y) * m_image.width + c.x], c.width, colour);
}

// The end coordinate is exclusive: 2 to 5 covers 2, 3 and 4. Reversed ends draw nothing.
void Canvas::HorizontalLine(int x0, int x1, int y, uint32_t colour) { Fill({x0, y, x1 - x0, 1}, colour); }
void Canvas::VerticalLine(int x, int y0, int y1, uint32_t colour) { Fill({x, y0, 1, y1 - y0}, colour); }

void Canvas::Frame(const Rect& r, uint32_t colour) {
  if (r.width <= 0 || r.height <= 0) return;
  HorizontalLine(r.x, r.Right(), r.y, colour);
  HorizontalLine(r.x, r.Right(), r.Bottom() - 1, colour);
  // The sides leave out the corner rows, already drawn above; for a height of 1 they come out
  // empty.
  VerticalLine(r.x, r.y + 1, r.Bottom() - 1, colour);
  VerticalLine(r.Right() - 1, r.y + 1, r.Bottom() - 1, colour);
}

void Canvas::DottedFrame(const Rect& r, uint32_t colour) {
  if (r.width <= 0 || r.height <= 0) return;
  auto dot = [&](int x, int y) {
    // Parity uses image coordinates, not the frame's own, so a corner visited twice gets the same
    // answer and neighbouring frames keep one pattern.
    if (((x + y) & 1) == 0 && Visible(x, y)) m_image.pixels[static_cast<size_t>(y) * m_image.width + x] = colour;
  };
  for (int x = r.x; x < r.Right(); ++x) {
    dot(x, r.y);
    dot(x, r.Bottom() - 1);
  }
  for (int y = r.y; y < r.Bottom(); ++y) {
    dot(r.x, y);
    dot(r.Right() - 1, y);
  }
}

void Canvas::Blend(int x, int y, uint32_t colour, int coverage) {
  if (coverage <= 0 || !Visible(x, y)) return;
  uint32_t& p = m_image.pixels[static_cast<size_t>(y) * m_image.width + x];
  p = coverage >= 255 ? (p & 0xFF000000u) | (colour & 0x00FFFFFFu) : Mix(p, colour, coverage);
}

void Canvas::DrawImage(const PixelImage& image, const Rect& r) {
  if (image.width <= 0 || image.height <= 0 || r.width <= 0 || r.height <= 0) return;
  // Scaling covers the whole target before any clipping, so the cost follows the size of r even
  // when little of it shows.
  PixelImage scaled =
      (image.width == r.width && image.height == r.height) ? image : ScaleImage(image, r.width, r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      uint32_t p = scaled.At(x, y);
      Blend(r.x + x, r.y + y, p, static_cast<int>(p >> 24));
    }
}

// Tests 16 points per pixel, at offsets 1/8, 3/8, 5/8 and 7/8 each way; 8 hits give coverage 127.
// The box must enclose the shape, since nothing outside it is sampled.
template <typename Coverage>
void Canvas::Shape(double left, double top, double right, double bottom, uint32_t colour, Coverage inside) {
  int x0 = static_cast<int>(std::floor(left)), x1 = static_cast<int>(std::ceil(right));
  int y0 = static_cast<int>(std::floor(top)), y1 = static_cast<int>(std::ceil(bottom));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (!Visible(x, y)) continue;
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) hits += inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
      Blend(x, y, colour, hits * 255 / (kSamples * kSamples));
    }
}

void Canvas::FillDisc(double cx, double cy, double radius, uint32_t colour) {
  Shape(cx - radius, cy - radius, cx + radius, cy + radius, colour,
        [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; });
}

void Canvas::Segment(double x0, double y0, double x1, double y1, double halfWidth, uint32_t colour) {
  double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
  Shape(std::min(x0, x1) - halfWidth, std::min(y0, y1) - halfWidth, std::max(x0, x1) + halfWidth,
        std::max(y0, y1) + halfWidth, colour, [&](double x, double y) {
          // t is the nearest point along the segment, clamped to its ends, which makes the caps
          // round. A zero-length segment skips the division and becomes a disc.
          double t = length2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0, 1.0) : 0.0;
          double px = x0 + t * dx - x, py = y0 + t * dy - y;
          return px * px + py * py <= halfWidth * halfWidth;
        });
}

void Canvas::FillTriangle(double x0, double y0, double x1, double y1, double x2, double y2, uint32_t colour) {
  // Twice the signed area of the triangle a, b, point; the sign tells on which side of the edge
  // the point lies.
  auto edge = [](double ax, double ay, double bx, double by, double x, double y) {
    return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
  };
  double area = edge(x0, y0, x1, y1, x2, y2);
  Shape(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}), colour,
        [&](double x, double y) {
          double a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y), c = edge(x2, y2, x0, y0, x, y);
          // Either winding order works. For (0,0), (4,0), (0,4) the area term is 16, and the point
          // (1,1) gives 4, 8 and 4, so it is inside.
          return area >= 0 ? (a >= 0 && b >= 0 && c >= 0) : (a <= 0 && b <= 0 && c <= 0);
        });
}

// Averages the source area under each target pixel, weighted by overlap. Going from 3 wide to 2,
// target pixel 0 spans 0 to 1.5: source pixel 0 weighs 1 and pixel 1 weighs 0.5.
PixelImage ScaleImage(const PixelImage& image, int width, int height) {
  PixelImage out(width, height);
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return out;
  double sx = static_cast<double>(image.width) / width, sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    double top = y * sy, bottom = (y + 1) * sy;
    for (int x = 0; x < width; ++x) {
      double left = x * sx, right = (x + 1) * sx;
      // Premultiplied sums, so colour under transparent pixels counts for
      // nothing.
      double a = 0, r = 0, g = 0, b = 0, total = 0;
      // The size test guards against bottom being rounded slightly past the last row.
      for (int iy = static_cast<int>(top); iy < image.height && iy < bottom; ++iy) {
        double wy = std::min<double>(iy + 1, bottom) - std::max<double>(iy, top);
        for (int ix = static_cast<int>(left); ix < image.width && ix < right; ++ix) {
          double w = wy * (std::min<double>(ix + 1, right) - std::max<double>(ix, left));
          uint32_t p = image.At(ix, iy);
          double pa = (p >> 24) / 255.0;
          a += w * pa;
          r += w * pa * ((p >> 16) & 0xFF);
          g += w * pa * ((p >> 8) & 0xFF);
          b += w * pa * (p & 0xFF);
          total += w;
        }
      }
      // Without any alpha the division by a below would fail, so the pixel stays as the
      // constructor left it.
      if (total <= 0 || a <= 0) continue;
      auto channel = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
      // Alpha is averaged over the area, colour over the alpha. Half opaque red and half
      // transparent gives alpha 128 with red still 255.
      out.pixels[static_cast<size_t>(y) * width + x] =
          channel(a / total * 255) << 24 | channel(r / a) << 16 | channel(g / a) << 8 | channel(b / a);
    }
  }
  return out;
}

}  // namespace platform
