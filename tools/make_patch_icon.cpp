// Draws the patch program's icon (256 x 256, 32 bits per pixel) and writes
// it as a PNG: an adhesive bandage across a blue rounded square.
//
//   make_patch_icon patch/res/patch_icon.png
//
// The output is kept in the repository; run this again only to change the
// picture.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/png_image.h"

namespace {

constexpr int kSize = 256;
constexpr int kSamples = 4;  // per pixel side

struct Colour {
  double r, g, b, a;
};

// Porter-Duff "over" with straight alpha.
Colour Over(Colour under, Colour over) {
  double a = over.a + under.a * (1 - over.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double u, double o) { return (o * over.a + u * under.a * (1 - over.a)) / a; };
  return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b), a};
}

// Signed distance to a rounded rectangle centred at the origin.
double RoundedBox(double x, double y, double halfW, double halfH, double radius) {
  double qx = std::fabs(x) - halfW + radius, qy = std::fabs(y) - halfH + radius;
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double Smooth(double edge0, double edge1, double v) {
  double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Colour Sample(double x, double y) {
  Colour c{0, 0, 0, 0};
  // Background: a rounded square with a vertical gradient.
  double cx = x - kSize / 2.0, cy = y - kSize / 2.0;
  if (RoundedBox(cx, cy, 120, 120, 44) <= 0) {
    double t = y / kSize;
    c = {0.23 + (0.10 - 0.23) * t, 0.52 + (0.24 - 0.52) * t, 0.86 + (0.58 - 0.86) * t, 1};
    // A soft light from the top-left.
    double glow = std::max(0.0, 1 - std::hypot(x - 70, y - 60) / 170) * 0.18;
    c = Over(c, {1, 1, 1, glow});
  }
  // The bandage lies along the diagonal from bottom-left to top-right.
  const double s = std::sqrt(0.5);
  auto along = [&](double px, double py) { return (px - py) * s; };
  auto across = [&](double px, double py) { return (px + py) * s; };
  double u = along(cx, cy), v = across(cx, cy);
  // Shadow below and to the right.
  double su = along(cx - 6, cy - 9), sv = across(cx - 6, cy - 9);
  double shadow = 1 - Smooth(-6, 10, RoundedBox(su, sv, 112, 40, 40));
  c = Over(c, {0, 0, 0.1, 0.35 * shadow});
  if (RoundedBox(u, v, 112, 40, 40) <= 0) {
    double shade = 0.92 + 0.08 * (-v / 40);  // lighter towards the upper edge
    c = Over(c, {0.96 * shade, 0.80 * shade, 0.64 * shade, 1});
    // Breathing holes on the adhesive ends.
    for (int end : {-1, 1})
      for (int i = 0; i < 3; ++i)
        for (int j = -1; j <= 1; j += 2) {
          double hu = end * (64 + 16 * i), hv = j * 12;
          if (std::hypot(u - hu, v - hv) <= 3.6) c = Over(c, {0.78, 0.58, 0.42, 1});
        }
    // The pad in the middle.
    if (RoundedBox(u, v, 38, 30, 8) <= 0) {
      double padShade = 0.95 + 0.05 * (-v / 30);
      c = Over(c, {0.99 * padShade, 0.95 * padShade, 0.90 * padShade, 1});
      // A cross on the pad: the mark of a repair.
      if ((std::fabs(u) <= 5 && std::fabs(v) <= 18) || (std::fabs(v) <= 5 && std::fabs(u) <= 18))
        c = Over(c, {0.85, 0.16, 0.20, 1});
    }
    // A thin outline keeps the shape crisp at small sizes.
    if (RoundedBox(u, v, 112, 40, 40) > -2.2) c = Over(c, {0.55, 0.38, 0.25, 0.9});
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output.png\n", argv[0]);
    return 2;
  }
  platform::PixelImage image(kSize, kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // Averaged in premultiplied form so edges blend with any background.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          Colour c = Sample(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v * 255), 0L, 255L)); };
      uint32_t pixel = 0;
      if (a > 0) pixel = byte(a / (kSamples * kSamples)) << 24 | byte(r / a) << 16 | byte(g / a) << 8 | byte(b / a);
      image.pixels[static_cast<size_t>(y) * kSize + x] = pixel;
    }
  if (!platform::WritePngFile(argv[1], image)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
