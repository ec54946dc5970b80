// Normal and height maps, cube map and hemisphere conversions, and the
// panorama resampling of environment textures.
#include "common/mirelgl/model/s3d_texture_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_texture_tools_test {

using namespace TextureToolsTest;

constexpr double kPi = 3.14159265358979323846;

// ---- Normal maps from height images ----

struct NormalCase {
  const char* name;
  int32_t w, h;
  uint32_t (*height)(int32_t x, int32_t y);
  float scale;
  int32_t x, y;
  uint32_t expected;
};

TEST(MakeNormalMapFromBump, NormalsFollowBackwardDifferencesThatTile) {
  // The expected bytes agree with 128 + 127 * n, rounded, for each component n of the normal. In
  // the wrapped ramp gx = 0 - 30 = -30 gives x = 7680 / 65985 = 0.1164, so 142.8 and byte 0x8F; z
  // = 0.9932 gives 0xFE.
  const NormalCase cases[] = {
      {"flat", 8, 4, [](int32_t, int32_t) { return 77u; }, 3.0f, 5, 2, 0xFF8080FF},
      {"no scale", 4, 2, [](int32_t x, int32_t) { return uint32_t(40 * x); }, 0.0f, 2, 1, 0xFF8080FF},
      // gx = 10: normalise(-2560, 0, 65536) = (-0.03903, 0, 0.99924).
      {"ramp", 4, 2, [](int32_t x, int32_t) { return uint32_t(10 * x); }, 1.0f, 1, 0, 0xFF7B80FF},
      // The first column's left neighbour is the last: gx = -30.
      {"ramp wraps", 4, 2, [](int32_t x, int32_t) { return uint32_t(10 * x); }, 1.0f, 0, 1, 0xFF8F80FE},
      // The first row's upper neighbour is the last: gy = -20, y byte 138.
      {"rows wrap", 2, 3, [](int32_t, int32_t y) { return uint32_t(10 * y); }, 1.0f, 1, 0, 0xFF808AFF},
      // One column: each pixel is its own left neighbour.
      {"one column", 1, 4, [](int32_t, int32_t y) { return uint32_t(10 * y); }, 1.0f, 0, 2, 0xFF807BFF},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.name);
    MGLImage height, normal;
    MakeImage(height, c.w, c.h, formatGray, 8, [&](int32_t x, int32_t y) { return c.height(x, y); });
    ASSERT_EQ(MakeNormalMapFromBump(&normal, &height, c.scale), &normal);
    MGLImageInfo info;
    ASSERT_EQ(normal.GetImageInfo(&info), 0);
    EXPECT_EQ(info.format, 0x4000001u);
    EXPECT_EQ(info.depth, 32u);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(Pixel(normal, c.x, c.y), c.expected);
  }
}

TEST(MakeNormalMapFromBump, FlatImageIsFlatEverywhereAndBadArgumentsGiveNull) {
  MGLImage height, normal;
  MakeImage(height, 5, 3, formatGray, 8, [](int32_t, int32_t) { return 200u; });
  ASSERT_EQ(MakeNormalMapFromBump(&normal, &height, 1.0f), &normal);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Pixel(normal, x, y), 0xFF8080FFu);
  // No pixels were ever created for empty, so there are no heights to read. The last call passes
  // one image as both target and source, which is refused as well.
  MGLImage empty;
  EXPECT_EQ(MakeNormalMapFromBump(&normal, &empty, 1.0f), nullptr);
  EXPECT_EQ(MakeNormalMapFromBump(nullptr, &height, 1.0f), nullptr);
  EXPECT_EQ(MakeNormalMapFromBump(&height, &height, 1.0f), nullptr);
}

// ---- Height images from normal maps ----

TEST(MakeBumpFromNormalMap, RefusesFewerThan24BitsAndNulls) {
  MGLImage map16, map8, out;
  MakeImage(map16, 4, 4, formatRGB, 16, [](int32_t, int32_t) { return 0x8080u; });
  MakeImage(map8, 4, 4, formatGray, 8, [](int32_t, int32_t) { return 0x80u; });
  EXPECT_EQ(MakeBumpFromNormalMap(&out, &map16), nullptr);
  EXPECT_EQ(MakeBumpFromNormalMap(&out, &map8), nullptr);
  EXPECT_EQ(MakeBumpFromNormalMap(nullptr, &map16), nullptr);
  EXPECT_EQ(MakeBumpFromNormalMap(&map16, &map16), nullptr);
}

TEST(MakeBumpFromNormalMap, ConstantNormalGivesZeros) {
  for (uint32_t depth : {24u, 32u}) {
    SCOPED_TRACE(depth);
    MGLImage map, out;
    // This is the same flat normal that the forward tool writes. Without any slope the heights
    // have no range to stretch, and the answer must be 0 everywhere rather than the result of
    // dividing by that range.
    MakeImage(map, 6, 5, formatRGB, depth, [](int32_t, int32_t) { return 0xFF8080FFu; });
    ASSERT_EQ(MakeBumpFromNormalMap(&out, &map), &out);
    MGLImageInfo info;
    ASSERT_EQ(out.GetImageInfo(&info), 0);
    EXPECT_EQ(info.format, uint32_t(formatGray));
    EXPECT_EQ(info.depth, 8u);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(Pixel(out, x, y), 0u);
  }
}

TEST(MakeBumpFromNormalMap, HorizontalNormalsStillGiveAFullRangeImage) {
  // Left half points straight along +x (z = 0), the right half is flat.
  MGLImage map, out;
  // 0xFFFF8080 has x at full scale and z at the zero level 0x80, so a slope taken as x / z has
  // nothing finite to offer. The output must still span 0 to 255.
  MakeImage(map, 8, 4, formatRGB, 32, [](int32_t x, int32_t) { return x < 4 ? 0xFFFF8080u : 0xFF8080FFu; });
  ASSERT_EQ(MakeBumpFromNormalMap(&out, &map), &out);
  int lo = 255, hi = 0;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      lo = std::min(lo, int(Pixel(out, x, y)));
      hi = std::max(hi, int(Pixel(out, x, y)));
    }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
}

TEST(MakeBumpFromNormalMap, RecoversTheShapeOfTheHeightsItCameFrom) {
  const int32_t w = 16, h = 8;
  MGLImage height, normal, back;
  // One full sine period spans the width, so the image tiles without a step. The peak is 128 + 100
  // = 228 at column 4 and the trough 28 at column 12.
  MakeImage(height, w, h, formatGray, 8, [&](int32_t x, int32_t) {
    return uint32_t(std::lround(128 + 100 * std::sin(2 * kPi * x / w)));
  });
  ASSERT_EQ(MakeNormalMapFromBump(&normal, &height, 1.0f), &normal);
  ASSERT_EQ(MakeBumpFromNormalMap(&back, &normal), &back);
  for (int32_t y = 0; y < h; ++y) {
    // Strict comparisons keep the leftmost column on a tie. Only the positions of the extremes are
    // compared, because the way back does not restore the original grey levels.
    int32_t top = 0, bottom = 0;
    for (int32_t x = 0; x < w; ++x) {
      if (Pixel(back, x, y) > Pixel(back, top, y)) top = x;
      if (Pixel(back, x, y) < Pixel(back, bottom, y)) bottom = x;
    }
    EXPECT_NEAR(top, 4, 1) << y;
    EXPECT_NEAR(bottom, 12, 1) << y;
  }
}

// ---- Panorama sampling ----

TEST(SamplePanorama, PolesSeamAndLastRow) {
  const int32_t w = 8, h = 4;
  MGLImage pano;
  // Red carries the column and blue the row, so pixel (7, 2) is 0xFF700050 and a sampled colour
  // tells which texels went into it.
  MakeImage(pano, w, h, 0x4000001, 32, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 40); });
  const float up[3] = {0, -1, 0}, down[3] = {0, 1, 0}, east[3] = {1, 0, 0};
  // (0, -1, 0) reads row 0 and (0, 1, 0) the last row. Neither has a horizontal part, and column 0
  // is expected for both.
  EXPECT_EQ(SamplePanorama(&pano, up), Pixel(pano, 0, 0));
  // Straight down lands on row h: the last row is read, never past it.
  EXPECT_EQ(SamplePanorama(&pano, down), Pixel(pano, 0, h - 1));
  EXPECT_EQ(SamplePanorama(&pano, east), Pixel(pano, 0, h / 2));
  // Half a column before column 0: the pair (w - 1, 0) half and half.
  const double a = -0.5 * 2 * kPi / w;
  const float seam[3] = {float(std::cos(a)), 0.0f, float(-std::sin(a))};
  const uint32_t mixed = SamplePanorama(&pano, seam);
  // Columns 7 and 0 hold red 112 and 0, so the even mix is 56. Both texels lie on row 2 with blue
  // 80, and 40 + 40 gives 80 again.
  EXPECT_EQ(Channel(mixed, 2), (7 * 16) / 2);
  EXPECT_EQ(Channel(mixed, 3), 254);  // 255 * 128 >> 8 twice
  EXPECT_EQ(Channel(mixed, 0), 80);
  // NaN has to be caught before it becomes a texel index, since converting it to an integer is
  // undefined in C++.
  const float nan[3] = {NAN, 0, 0};
  EXPECT_EQ(SamplePanorama(&pano, nan), 0u);
  EXPECT_EQ(SamplePanorama(nullptr, up), 0u);
}

TEST(SamplePanorama, RowsNearTheBottomMixWithTheLastRowOnly) {
  MGLImage pano;
  MakeImage(pano, 4, 3, 0x4000001, 32, [](int32_t, int32_t y) { return y == 2 ? 0xFFC0C0C0u : 0xFF000000u; });
  // With three rows these angles fall on 2.91 and 2.97, between row 2 and a row 3 that does not
  // exist. Taking row 0 as the partner would mix in black and pull the value well below 0xC0.
  for (double theta : {0.97, 0.99}) {
    const double t = theta * kPi;
    const float d[3] = {float(std::sin(t)), float(-std::cos(t)), 0.0f};
    const uint32_t c = SamplePanorama(&pano, d);
    EXPECT_NEAR(Channel(c, 0), 0xC0, 1) << theta;
    EXPECT_NEAR(Channel(c, 3), 0xFF, 1) << theta;
  }
}

// ---- Cube maps and panoramas ----

// A cube image of six size x size faces rendered from the panorama with the
// cube face table.
void MakeCubeFromPanorama(MGLImage& cube, int32_t size, MGLImageObject& pano) {
  // The last argument asks for six frames, one for each face. A failed ASSERT returns from this
  // helper alone and does not stop the calling test.
  ASSERT_EQ(cube.CreateImage(size, size, 0x4000001, 32, 0, 6), 0);
  for (int32_t k = 0; k < 6; ++k) {
    MGLImageObject* face = cube.NewReference(nullptr, uint32_t(k), 0);
    ASSERT_NE(face, nullptr);
    float m[9];
    mglCubeFaceMatrix(k, m);
    // Half the size in x and y puts the middle of the face on its axis. The same value as the
    // distance makes the offset at an edge equal to the distance, so the face spans 45 degrees to
    // either side.
    const float centre[3] = {size / 2.0f, size / 2.0f, size / 2.0f};
    EXPECT_EQ(RenderEnvironmentFace(face, MGLImageRect(0, 0, size, size), m, centre, &pano), 0);
    delete face;
  }
}

TEST(CubeFaces, FramesLookAlongMinusXMinusYMinusZPlusXPlusYPlusZ) {
  MGLImage pano, cube;
  MakeDirectionPanorama(pano, 256, 128);
  MakeCubeFromPanorama(cube, 16, pano);
  const double axes[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int32_t k = 0; k < 6; ++k) {
    MGLImageObject* face = cube.NewReference(nullptr, uint32_t(k), 0);
    ASSERT_NE(face, nullptr);
    const uint32_t want = DirectionColour(axes[k][0], axes[k][1], axes[k][2]);
    // (8, 8) is size / 2, the point the face is centred on, so this pixel looks straight along the
    // axis.
    const uint32_t got = Pixel(*face, 8, 8);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(Channel(got, c), Channel(want, c), 3) << "face " << k << " ch " << c;
    delete face;
  }
}

TEST(MakePanoramaFromCubeMap, PanoramaToCubeAndBackIsThePanorama) {
  const int32_t w = 64, h = 32, size = 32;
  MGLImage pano, cube, back;
  MakeDirectionPanorama(pano, w, h);
  MakeCubeFromPanorama(cube, size, pano);
  ASSERT_EQ(MakePanoramaFromCubeMap(w, &back, h, &cube), 0);
  MGLImageInfo info;
  ASSERT_EQ(back.GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, uint32_t(formatRGB));
  EXPECT_EQ(info.depth, 32u);
  int compared = 0, lo = 0, hi = 0, n = 0;
  double sum = 0;
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      const double phi = double(j) / w * 2 * kPi, theta = double(i) / h * kPi;
      double d[3] = {std::cos(phi) * std::sin(theta), -std::cos(theta), -std::sin(phi) * std::sin(theta)};
      double a[3] = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])};
      std::sort(a, a + 3);
      // After sorting, a[2] is the component that selects the face and a[1] the runner-up; a ratio
      // of 1 lies exactly on an edge between two faces. For (0.75, 0.66, 0) it is 0.88, so that
      // pixel is left out.
      if (a[1] / a[2] > 0.85) continue;  // near a face seam
      ++compared;
      const uint32_t want = Pixel(pano, j, i), got = Pixel(back, j, i);
      for (int c = 0; c < 3; ++c) {
        const int e = Channel(got, c) - Channel(want, c);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
        sum += e;
        ++n;
      }
    }
  }
  // Both resamplings truncate their weighted products (>> 8), four times
  // in all: the way back runs up to 6 levels dark, 3.6 on average; beyond
  // that bias the shape is within 3.
  EXPECT_GE(lo, -6);
  EXPECT_LE(hi, 1);
  EXPECT_NEAR(sum / n, -3.5, 1.0);
  // More than 1024 of the 2048 pixels must pass the seam filter, so the bounds above cannot hold
  // merely because little was compared.
  EXPECT_GT(compared, w * h / 2);
}

TEST(MakePanoramaFromCubeMap, RefusesFacesItCannotRead) {
  MGLImage pano, cube24, single, out;
  MakeDirectionPanorama(pano, 16, 8);
  ASSERT_EQ(cube24.CreateImage(4, 4, formatRGB, 24, 0, 6), 0);
  // 1 stands for faces that cannot be used, here 24 bits deep or a single frame, and 3 for a bad
  // argument. The arguments are checked first: the same cube24 with a width of 0 gives 3.
  EXPECT_EQ(MakePanoramaFromCubeMap(16, &out, 8, &cube24), 1);
  EXPECT_EQ(MakePanoramaFromCubeMap(16, &out, 8, &pano), 1);  // one frame, not six
  EXPECT_EQ(MakePanoramaFromCubeMap(16, &out, 8, nullptr), 3);
  EXPECT_EQ(MakePanoramaFromCubeMap(0, &out, 8, &cube24), 3);
  EXPECT_EQ(MakePanoramaFromCubeMap(16, &out, 100000, &cube24), 3);
  EXPECT_EQ(MakePanoramaFromCubeMap(16, &single, 8, &single), 3);
}

TEST(RenderEnvironmentFace, WritesOnlyInsideTheTarget) {
  MGLImage pano, target;
  MakeImage(pano, 4, 2, 0x4000001, 32, [](int32_t, int32_t) { return 0xFF123456u; });
  const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, centre[3] = {0, 0, 1};
  // The first region ends at INT32_MIN + INT32_MAX = -1 and so misses the target. The second
  // starts at (2, 1) and runs far past the right and bottom edges, the third leaves pixels 0 and 1
  // of row 0, the fourth has a negative width and the last lies wholly to the right.
  const MGLImageRect regions[] = {MGLImageRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX),
                                  MGLImageRect(2, 1, INT32_MAX, INT32_MAX), MGLImageRect(-3, -3, 5, 4),
                                  MGLImageRect(1, 1, -7, 2), MGLImageRect(100, 0, 3, 3)};
  for (const MGLImageRect& r : regions) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    MakeImage(target, 4, 3, 0x4000001, 32, [](int32_t, int32_t) { return 0u; });
    ASSERT_EQ(RenderEnvironmentFace(&target, r, m, centre, &pano), 0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        // The sums are made in 64 bits because 2 + INT32_MAX does not fit in an int32_t, and
        // signed overflow is undefined.
        const bool inside = int64_t(x) >= r.x && int64_t(x) < int64_t(r.x) + r.w && int64_t(y) >= r.y &&
                            int64_t(y) < int64_t(r.y) + r.h;
        EXPECT_EQ(Channel(Pixel(target, x, y), 3) > 0xF0, inside) << x << "," << y;
      }
  }
  EXPECT_EQ(RenderEnvironmentFace(&pano, regions[2], m, centre, &pano), 3);
}

// ---- Hemispheres ----

TEST(MakeHemispheresFromPanorama, CentresLookAtThePolesAndSmallSizesAreRefused) {
  MGLImage pano, out;
  MakeImage(pano, 9, 7, 0x4000001, 32, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 20) << 8 | uint32_t(y * 30); });
  for (double rotation : {0.0, 37.0}) {
    // The hemispheres are stacked, so size 5 gives an image of 5 by 10 with centres at (2, 2) and
    // (2, 5 + 2). Turning about the vertical axis leaves the poles in place, so both rotations
    // expect the same pixels.
    ASSERT_EQ(MakeHemispheresFromPanorama(5, &out, rotation, &pano), 0);
    EXPECT_EQ(out.GetWidth(), 5);
    EXPECT_EQ(out.GetHeight(), 10);
    EXPECT_EQ(Pixel(out, 2, 2), Pixel(pano, 0, 0));
    EXPECT_EQ(Pixel(out, 2, 7), Pixel(pano, 0, 6));
  }
  MGLImage pano24;
  MakeImage(pano24, 4, 4, formatRGB, 24, [](int32_t, int32_t) { return 0u; });
  EXPECT_EQ(MakeHemispheresFromPanorama(5, &out, 0, &pano24), 1);
  EXPECT_EQ(MakeHemispheresFromPanorama(1, &out, 0, &pano), 1);
  EXPECT_EQ(MakeHemispheresFromPanorama(0, &out, 0, &pano), 1);
  EXPECT_EQ(MakeHemispheresFromPanorama(-5, &out, 0, &pano), 1);
  EXPECT_EQ(MakeHemispheresFromPanorama(5, nullptr, 0, &pano), 3);
}

// ---- Skybox and octahedral textures ----

void ExpectDirection(MGLImageObject& image, int32_t x, int32_t y, double dx, double dy, double dz) {
  const uint32_t want = DirectionColour(dx, dy, dz), got = Pixel(image, x, y);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(got, c), Channel(want, c), 3) << x << "," << y << " ch " << c;
}

TEST(RenderSkyboxTexture, CellsShowTheirCubeFacesAndTurnWithTheRotation) {
  MGLImage pano, sky;
  MakeDirectionPanorama(pano, 256, 128);
  MGLImageRect rects[6];
  // A face size of 8 gives a sheet of 4 * 8 by 2 * 8. rects[k] reports the cell of face k, in the
  // same order as the frames of a cube map.
  ASSERT_EQ(RenderSkyboxTexture(&sky, rects, 0.0, 8, &pano), 0);
  EXPECT_EQ(sky.GetWidth(), 32);
  EXPECT_EQ(sky.GetHeight(), 16);
  EXPECT_EQ(sky.GetImageFormat(), 0x4000001u);
  const double axes[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const MGLImageRect& r = rects[k];
    ExpectDirection(sky, r.x + r.w / 2, r.y + r.h / 2, axes[k][0], axes[k][1], axes[k][2]);
  }
  // Turned by 90 degrees the +Z cell looks along +X.
  ASSERT_EQ(RenderSkyboxTexture(&sky, rects, 90.0, 8, &pano), 0);
  ExpectDirection(sky, rects[5].x + 4, rects[5].y + 4, 1, 0, 0);
}

TEST(RenderSkyboxTexture, FaceSizeTwoHasEmptyCapsAndSmallerSizesAreRefused) {
  MGLImage pano, sky;
  MakeDirectionPanorama(pano, 16, 8);
  MGLImageRect rects[6];
  ASSERT_EQ(RenderSkyboxTexture(&sky, rects, 0.0, 2, &pano), 0);
  const MGLImageRect sides[4] = {MGLImageRect(0, 2, 2, 2), MGLImageRect(2, 2, 2, 2), MGLImageRect(4, 2, 2, 2),
                                 MGLImageRect(6, 2, 2, 2)};
  // From left to right the side cells show faces 0, 5, 3 and 2, that is -X, +Z, +X and -Z, so
  // neighbours on the sheet are also neighbours on the cube.
  const int order[4] = {0, 5, 3, 2};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(rects[order[n]].x, sides[n].x);
    EXPECT_EQ(rects[order[n]].y, sides[n].y);
    EXPECT_EQ(rects[order[n]].w, 2);
    EXPECT_EQ(rects[order[n]].h, 2);
  }
  // Faces 1 and 4 are the caps, -Y and +Y. At this size nothing is left of them, so users of rects
  // must accept empty rectangles.
  EXPECT_EQ(rects[1].w, 0);
  EXPECT_EQ(rects[1].h, 0);
  EXPECT_EQ(rects[4].w, 0);
  EXPECT_EQ(rects[4].h, 0);
  EXPECT_EQ(RenderSkyboxTexture(&sky, rects, 0.0, 1, &pano), 3);
  EXPECT_EQ(RenderSkyboxTexture(&sky, rects, 0.0, 5000, &pano), 3);
  MGLImage empty;
  EXPECT_EQ(RenderSkyboxTexture(&sky, rects, 0.0, 4, &empty), 1);
}

TEST(RenderSkyboxTexture, GoldenSmallSkybox) {
  MGLImage pano, sky;
  // Each product fits its byte: 7 * 32 = 224, 3 * 64 = 192 and (7 + 3) * 16 = 160. No channel
  // spills into the next.
  MakeImage(pano, 8, 4, 0x4000001, 32, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 32) << 16 | uint32_t(y * 64) << 8 | uint32_t((x + y) * 16); });
  MGLImageRect rects[6];
  ASSERT_EQ(RenderSkyboxTexture(&sky, rects, 0.0, 2, &pano), 0);
  // Size 2 makes a sheet of 8 by 4, the shape of this table. The comparison is exact, so a change
  // in weights or rounding fails even if it moves a channel by one level.
  static const uint32_t kGolden[4][8] = {
#include "tests/mirelgl/model/golden_skybox_2.inc"
  };
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Pixel(sky, x, y), kGolden[y][x]) << x << "," << y;
}

// The textures take the panorama's depth; channels mix the same at each.
TEST(RenderSkyboxTexture, PanoramasOf24And8BitsGiveTexturesOfTheirDepth) {
  auto colour = [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 50) << 8 | uint32_t(x * y * 7); };
  MGLImage pano32, pano24, pano8, sky32, sky24, sky8;
  MakeImage(pano32, 8, 5, 0x4000001, 32, colour);
  MakeImage(pano24, 8, 5, formatRGB, 24, [&](int32_t x, int32_t y) { return colour(x, y) & 0xFFFFFF; });
  MakeImage(pano8, 8, 5, formatGray, 8, [&](int32_t x, int32_t y) { return colour(x, y) & 0xFF; });
  MGLImageRect rects[6];
  // Over 8 columns, 30 degrees is a shift of two thirds of a column, so the samples are mixed from
  // several texels instead of merely copied.
  ASSERT_EQ(RenderSkyboxTexture(&sky32, rects, 30.0, 4, &pano32), 0);
  ASSERT_EQ(RenderSkyboxTexture(&sky24, rects, 30.0, 4, &pano24), 0);
  ASSERT_EQ(RenderSkyboxTexture(&sky8, rects, 30.0, 4, &pano8), 0);
  MGLImageInfo info;
  ASSERT_EQ(sky24.GetImageInfo(&info), 0);
  EXPECT_EQ(info.depth, 24u);
  ASSERT_EQ(sky8.GetImageInfo(&info), 0);
  EXPECT_EQ(info.depth, 8u);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // Plain masking is enough because each channel is expected to mix on its own with the same
      // weights, whichever channels lie above it.
      EXPECT_EQ(Pixel(sky24, x, y), Pixel(sky32, x, y) & 0xFFFFFF) << x << "," << y;
      EXPECT_EQ(Pixel(sky8, x, y), Pixel(sky32, x, y) & 0xFF) << x << "," << y;
    }
}

TEST(RenderOctahedralTexture, CentreLooksDownEdgesAtTheHorizonCornersUp) {
  MGLImage pano, oct;
  MakeDirectionPanorama(pano, 256, 128);
  // An odd size has a pixel exactly in the centre and in the middle of each edge, so the axes can
  // be read directly. Opposite corners both fold onto (0, 1, 0).
  ASSERT_EQ(RenderOctahedralTexture(&oct, 9, &pano), 0);
  EXPECT_EQ(oct.GetWidth(), 9);
  ExpectDirection(oct, 4, 4, 0, -1, 0);
  ExpectDirection(oct, 0, 0, 0, 1, 0);
  ExpectDirection(oct, 8, 8, 0, 1, 0);
  ExpectDirection(oct, 4, 0, 0, 0, 1);
  ExpectDirection(oct, 8, 4, 1, 0, 0);
  ExpectDirection(oct, 4, 8, 0, 0, -1);
  ExpectDirection(oct, 0, 4, -1, 0, 0);
  EXPECT_EQ(RenderOctahedralTexture(&oct, 1, &pano), 3);
  EXPECT_EQ(RenderOctahedralTexture(&oct, 0, &pano), 3);
  EXPECT_EQ(RenderOctahedralTexture(&oct, 4, nullptr), 3);
}

TEST(RenderOctahedralTexture, GoldenSmallMap) {
  MGLImage pano, oct;
  MakeImage(pano, 8, 4, 0x4000001, 32, [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 32) << 16 | uint32_t(y * 64) << 8 | uint32_t((x + y) * 16); });
  // An even size has no middle pixel, so this map samples positions that the map of size 9 does
  // not reach. The table is again compared exactly.
  ASSERT_EQ(RenderOctahedralTexture(&oct, 4, &pano), 0);
  static const uint32_t kGolden[4][4] = {
#include "tests/mirelgl/model/golden_octmap_4.inc"
  };
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(oct, x, y), kGolden[y][x]) << x << "," << y;
}

}  // namespace
}  // namespace MirelGL
