/*
 * Converts height maps to normal maps and back, and redraws panoramas as cube faces, hemispheres,
 * skybox sheets and octahedral textures, or cube maps as panoramas. The environment renderers turn
 * each target pixel into a direction, and PanoramaColour reads the panorama there; cube directions
 * come from one shared table of face axes. In these layouts -Y is the top of a panorama. Functions
 * that build a target create it before locking it for writing. Those with a status return 0 for
 * success, 3 for refused arguments and 1 when an image cannot be used.
 */
#include "common/mirelgl/model/s3d_texture_tools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_bilinear_sampler.h"
#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "system/s_array.h"

namespace MirelGL {

// Each entry holds the face's outward axis, then the directions in which its columns and rows run.
// Faces k and k + 3 look opposite ways. Code below uses the indices as literals, so the order
// cannot change on its own.
const S3DCubeFace g_s3dCubeFaces[6] = {
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // -X
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // -Y
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // -Z
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // +X
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // +Y
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // +Z
};

// The vectors become the columns of a row-major matrix, so m times (x, y, z) goes x across, y down
// and z along the axis. A face outside 0 to 5 gets face 0.
void mglCubeFaceMatrix(int32_t face, float m[9]) {
  const S3DCubeFace& f = g_s3dCubeFaces[face >= 0 && face < 6 ? face : 0];
  for (int r = 0; r < 3; ++r) {
    m[3 * r + 0] = f.across[r];
    m[3 * r + 1] = f.down[r];
    m[3 * r + 2] = f.axis[r];
  }
}

namespace {

// The height fields of one normal map: four floats a texel.
constexpr size_t kMaxFieldTexels = size_t(kMaxTextureSide) * kMaxTextureSide;
constexpr uint32_t kFormatARGB = 1;
constexpr uint32_t kFormatGrey = 2;
constexpr uint32_t kFormatNormalMap = 0x4000001;
constexpr double kPi = 3.14159265358979323846;

// One pixel of depth 8, 16, 24 or 32 as GetPixel reads it; 0 outside.
uint32_t ReadPixel(const MGLImageBuffer& b, int32_t x, int32_t y) {
  // The unsigned casts let one comparison per axis reject negative coordinates too: -1 becomes
  // 4294967295.
  if (uint32_t(x) >= uint32_t(b.info.width) || uint32_t(y) >= uint32_t(b.info.height)) return 0;
  const uint8_t* p = b.pixels + intptr_t(y) * b.info.pitchLine + intptr_t(x) * b.info.pitchPixel;
  switch (b.info.depth) {
    case 8:
      return p[0];
    case 16:
      return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    case 24:
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    case 32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return 0;
  }
}

void WritePixel(const MGLImageBuffer& b, int32_t x, int32_t y, uint32_t v) {
  if (uint32_t(x) >= uint32_t(b.info.width) || uint32_t(y) >= uint32_t(b.info.height)) return;
  uint8_t* p = b.pixels + intptr_t(y) * b.info.pitchLine + intptr_t(x) * b.info.pitchPixel;
  switch (b.info.depth) {
    case 8:
      p[0] = uint8_t(v);
      break;
    case 16:
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      break;
    case 24:
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
      break;
    case 32:
      std::memcpy(p, &v, 4);
      break;
    default:
      break;
  }
}

// A lock usable only when it holds plain pixels of a known layout
// (compressed blocks are not addressed pixel by pixel).
bool Usable(const MGLImageBuffer& b) {
  // The pixel pitch must cover the depth in whole bytes, 3 for a depth of 24, or a read would run
  // into the next pixel.
  return b.pixels && b.info.width > 0 && b.info.height > 0 && !(b.info.format & formatFlagBC1) &&
         b.info.pitchPixel >= int32_t((b.info.depth + 7) / 8);
}
bool Readable(const MGLImageBufferLock& lock, const MGLImageBuffer& b) { return lock.IsLocked() && Usable(b); }

// 8.8 fixed point of a coordinate, kept far inside 32 bits.
int32_t Fixed88(double v) {
  // The negated comparison also catches NaN, which fails every ordering. Order is kept at the
  // limits: 1.0e6 * 256 is 256000000, just below the 1 << 28 returned beyond it.
  if (!(v > -1.0e6)) return -(1 << 28);
  if (v > 1.0e6) return 1 << 28;
  // floor keeps the low 8 bits a forward fraction for negative values: -0.25 gives -64, which is
  // column -1 plus 192/256.
  return int32_t(std::floor(v * 256.0));
}

// Turns a direction into longitude and latitude in 8.8 fixed point and blends the four pixels
// around that place. +X reads column 0 and -Z the column a quarter of the way across. The
// direction should have unit length, as y goes straight to acos; a component that is not finite
// gives 0.
uint32_t PanoramaColour(const MGLImageBuffer& pano, const float d[3]) {
  const double x = d[0], y = d[1], z = d[2];
  const int64_t w = pano.info.width, h = pano.info.height;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || w < 1 || h < 1) return 0;
  int32_t u = 0;
  // Close to the vertical the longitude means nothing, so u stays at column 0.
  if (std::sqrt(x * x + z * z) > 1e-8) u = int32_t(std::llround(std::atan2(-z, x) * double(w) / (2 * kPi) * 256.0));
  // Rounding can leave y slightly past 1, where acos would return NaN.
  const double cy = -y < -1.0 ? -1.0 : (-y > 1.0 ? 1.0 : -y);
  const int32_t v = int32_t(std::llround(std::acos(cy) * double(h) / kPi * 256.0));
  // Longitude wraps. At a width of 1024, +Z gives an angle of -pi/2 and column -256, which becomes
  // 768. The neighbour of the last column is column 0, so no seam shows there.
  const int32_t x0 = int32_t(((int64_t(u >> 8) + w) % w + w) % w);
  const int32_t x1 = int32_t((x0 + 1) % w);
  // Straight down lands on row h: it reads the last row, never past it.
  int32_t y0 = v >> 8;
  if (y0 > h - 1) y0 = int32_t(h - 1);
  if (y0 < 0) y0 = 0;
  // Rows do not wrap: the last row is its own lower neighbour.
  const int32_t y1 = y0 + 1 < h ? y0 + 1 : int32_t(h - 1);
  const uint32_t fu = uint32_t(u) & 255u, fv = uint32_t(v) & 255u;
  // Blends along each row first and then between the rows; the two weights of each pair add up to
  // 256.
  MGLColorARGB top(mglScaleColor(ReadPixel(pano, x0, y0), 256 - fu));
  top.AddSaturate(mglScaleColor(ReadPixel(pano, x1, y0), fu));
  MGLColorARGB bottom(mglScaleColor(ReadPixel(pano, x0, y1), 256 - fu));
  bottom.AddSaturate(mglScaleColor(ReadPixel(pano, x1, y1), fu));
  MGLColorARGB out(mglScaleColor(top.argb, 256 - fv));
  out.AddSaturate(mglScaleColor(bottom.argb, fv));
  return out.argb;
}

// Sends one ray through each pixel: its offset from c, with c[2] as the distance to the picture
// plane, turned by m. c is in target coordinates, not the region's, so clipping a region does not
// shift the picture. A face whose width is twice c[2] spans 90 degrees.
void RenderRegion(const MGLImageBuffer& target, const MGLImageRect& region, const float m[9], const float c[3],
                  const MGLImageBuffer& pano) {
  for (int32_t i = 0; i < region.h; ++i) {
    for (int32_t j = 0; j < region.w; ++j) {
      const float vx = float(region.x + j) - c[0], vy = float(region.y + i) - c[1], vz = c[2];
      float d[3];
      for (int r = 0; r < 3; ++r) d[r] = m[3 * r] * vx + m[3 * r + 1] * vy + m[3 * r + 2] * vz;
      const double len = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
      if (len > 0.0)
        for (float& e : d) e = float(e / len);
      WritePixel(target, region.x + j, region.y + i, PanoramaColour(pano, d));
    }
  }
}

// Rows of Ry(degrees) times m.
void TurnAboutY(float out[9], const float m[9], double degrees) {
  // Row 1, the Y row, stays while rows 0 and 2 mix; at 90 degrees an axis of +Z becomes +X. out
  // must not be m, since row 0 is written before row 2 is worked out from the old one.
  const double t = degrees * kPi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  for (int k = 0; k < 3; ++k) {
    out[k] = float(c * m[k] + s * m[6 + k]);
    out[3 + k] = m[3 + k];
    out[6 + k] = float(-s * m[k] + c * m[6 + k]);
  }
}

bool ReadInfo(MGLImageObject* image, MGLImageInfo& info) { return image->GetImageInfo(&info) == 0; }

}  // namespace

// Reduces the height image to 8-bit grey and takes each texel's slope against its left and upper
// neighbours. Null means failure, by which time the target may already have been recreated.
MGLImageObject* MakeNormalMapFromBump(MGLImageObject* target, MGLImageObject* height, float scale) {
  if (!target || !height || target == height) return nullptr;
  MGLImage grey;
  {
    // The block ends the write lock on grey before grey is locked again for reading.
    MGLImageBuffer src;
    MGLImageBufferLock lock(height, src, MGLImageObject::lockRead);
    if (!Readable(lock, src)) return nullptr;
    if (grey.CreateImage(src.info.width, src.info.height, kFormatGrey, 8, 0) != 0) return nullptr;
    MGLImageBuffer dst;
    MGLImageBufferLock out(&grey, dst, MGLImageObject::lockWrite);
    if (!out.IsLocked() || !dst.pixels) return nullptr;
    if (mglConvertImageBuffer(&dst, &src, 0, 0, nullptr) != 0) return nullptr;
  }
  MGLImageBuffer g;
  MGLImageBufferLock greyLock(&grey, g, MGLImageObject::lockRead);
  if (!Readable(greyLock, g)) return nullptr;
  const int32_t w = g.info.width, h = g.info.height;
  if (target->CreateImage(w, h, kFormatNormalMap, 32, 0) != 0) return nullptr;
  MGLImageBuffer t;
  MGLImageBufferLock targetLock(target, t, MGLImageObject::lockWrite);
  if (!targetLock.IsLocked() || !t.pixels || t.info.width != w || t.info.height != h) return nullptr;
  auto level = [&](int32_t x, int32_t y) { return float(g.pixels[intptr_t(y) * g.info.pitchLine + x]); };
  auto toByte = [](double c) {
    // -1, 0 and 1 become 1, 128 and 255, so a flat texel is stored as 0xFF8080FF.
    const long v = std::lround(127.0 * c) + 128;
    return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  for (int32_t y = 0; y < h; ++y) {
    // Neighbours wrap round the edges, so a height map that tiles gives a normal map that tiles.
    const int32_t ym = y > 0 ? y - 1 : h - 1;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xm = x > 0 ? x - 1 : w - 1;
      const double gx = double(level(x, y) - level(xm, y)) * scale;
      const double gy = double(level(x, y) - level(x, ym)) * scale;
      // A scaled difference of 256 levels counts as a slope of 1. A step of 128 at scale 1 gives
      // nx = -32768 against nz = 65536, normalised to -0.447 and 0.894 and stored as 71 and 242.
      double nx = -256.0 * gx, ny = -256.0 * gy, nz = 65536.0;
      const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
      // An infinite or NaN scale ends in the flat normal of the other branch.
      if (std::isfinite(len) && len > 0.0) {
        nx /= len;
        ny /= len;
        nz /= len;
      } else {
        nx = ny = 0.0;
        nz = 1.0;
      }
      const uint32_t pixel = toByte(nz) | toByte(ny) << 8 | toByte(nx) << 16 | 0xFF000000u;
      std::memcpy(t.pixels + intptr_t(y) * t.info.pitchLine + intptr_t(x) * t.info.pitchPixel, &pixel, 4);
    }
  }
  return target;
}

// Sums the slopes into heights once along the rows and once along the columns, averages both
// results and stretches them over 0 to 255, so absolute height and scale are lost. The source
// stays locked while the target is created, so the two must be different images.
MGLImageObject* MakeBumpFromNormalMap(MGLImageObject* target, MGLImageObject* normalMap) {
  if (!target || !normalMap || target == normalMap) return nullptr;
  MGLImageBuffer n;
  MGLImageBufferLock lock(normalMap, n, MGLImageObject::lockRead);
  if (!Readable(lock, n) || n.info.depth < 24 || n.info.pitchPixel < 3) return nullptr;
  const int32_t w = n.info.width, h = n.info.height;
  const size_t count = size_t(w) * size_t(h);
  if (count > kMaxFieldTexels) return nullptr;
  MSystem::SArray<float> sx, sy, rows, cols;
  for (MSystem::SArray<float>* a : {&sx, &sy, &rows, &cols}) {
    // TryReserve reports a failed allocation, so running out of memory gives null before the
    // target is touched.
    if (!a->TryReserve(uint32_t(count))) return nullptr;
    a->SetLength(uint32_t(count));
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* line = n.pixels + intptr_t(y) * n.info.pitchLine;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = line + intptr_t(x) * n.info.pitchPixel;
      double vx = double(p[2]) - 128.0, vy = 128.0 - double(p[1]), vz = double(p[0]) - 128.0;
      const double len = std::sqrt(vx * vx + vy * vy + vz * vz);
      if (len > 0.0) {
        vx /= len;
        vy /= len;
        vz /= len;
      }
      // A normal lying in the plane has no finite slope: keep z off 0.
      if (vz < 1.0 / 128.0) vz = 1.0 / 128.0;
      // With z at least 1/128 and x at most 1 in size, the slope stays within 128 either way.
      sx[size_t(y) * w + x] = float(-vx / vz);
      sy[size_t(y) * w + x] = float(-vy / vz);
    }
  }
  // Taking a column's mean slope off each step brings its heights back to the start after h steps.
  // Otherwise a constant tilt would grow down the image and use up the grey range.
  MSystem::SArray<double> colMean;
  if (!colMean.TryReserve(uint32_t(w))) return nullptr;
  colMean.SetLength(uint32_t(w));
  for (int32_t x = 0; x < w; ++x) colMean[x] = 0.0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) colMean[x] += sy[size_t(y) * w + x];
  for (int32_t x = 0; x < w; ++x) colMean[x] /= h;
  // Row field: h(x) = h(x - 1) + sx(x), the step past the last column
  // closing into column 0.
  for (int32_t y = 0; y < h; ++y) {
    // Slopes 1, 3, 1, 3 have the mean 2 and give the row 0, 1, 0, 1. The last step, at x = w, adds
    // s[0] - mean = -1 and brings column 0 back to 0, up to rounding.
    float* row = &rows[size_t(y) * w];
    const float* s = &sx[size_t(y) * w];
    double mean = 0.0;
    for (int32_t x = 0; x < w; ++x) mean += s[x];
    mean /= w;
    double v = 0.0;
    row[0] = 0.0f;
    for (int32_t x = 1; x <= w; ++x) {
      v += s[x % w] - mean;
      row[x % w] = float(v);
    }
  }
  // Column field: the first row starts from the row field, each later row
  // continues its column.
  for (int32_t x = 0; x < w; ++x) cols[x] = float(rows[x] + sy[x] - colMean[x]);
  for (int32_t y = 1; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      cols[size_t(y) * w + x] = float(cols[size_t(y - 1) * w + x] + sy[size_t(y) * w + x] - colMean[x]);
  double lo = 0.0, hi = 0.0;
  // The average overwrites rows in place, which must wait until cols has been started from the
  // first row of rows.
  for (size_t i = 0; i < count; ++i) {
    const double v = 0.5 * (double(rows[i]) + cols[i]);
    rows[i] = float(v);
    if (i == 0 || v < lo) lo = v;
    if (i == 0 || v > hi) hi = v;
  }
  if (target->CreateImage(w, h, kFormatGrey, 8, 0) != 0) return nullptr;
  MGLImageBuffer t;
  MGLImageBufferLock targetLock(target, t, MGLImageObject::lockWrite);
  if (!targetLock.IsLocked() || !t.pixels || t.info.width != w || t.info.height != h) return nullptr;
  const double range = hi - lo;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // A level field has no range to divide by and becomes 0 throughout.
      const double v = range > 0.0 ? (rows[size_t(y) * w + x] - lo) * 255.0 / range : 0.0;
      const long b = std::isfinite(v) ? std::lround(v) : 0;
      t.pixels[intptr_t(y) * t.info.pitchLine + x] = uint8_t(b < 0 ? 0 : (b > 255 ? 255 : b));
    }
  }
  return target;
}

// Looks up a cube face for each panorama pixel. Once the arguments are accepted, a failure only
// sets result, so the deletes at the end run on every path; entries not reached are null, which
// delete accepts.
int32_t MakePanoramaFromCubeMap(int32_t width, MGLImageObject* target, int32_t height, MGLImageObject* cube) {
  if (!target || !cube || target == cube) return 3;
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) return 3;
  MGLImageObject* faces[6] = {};
  MGLImageBuffer records[6];
  MGLImageBufferLock* locks[6] = {};
  MGLBilinearSampler samplers[6];
  int32_t result = 0;
  for (int k = 0; k < 6 && result == 0; ++k) {
    faces[k] = cube->NewReference(nullptr, uint32_t(k), 0);
    if (!faces[k] || faces[k] == target) {
      result = 1;
      break;
    }
    // The locks outlive this loop, as the samplers are set up on the locked pixels and are used in
    // the main loop below.
    locks[k] = new MGLImageBufferLock(faces[k], records[k], MGLImageObject::lockRead);
    if (!locks[k] || !Readable(*locks[k], records[k]) || records[k].info.depth != 32) result = 1;
    else samplers[k].Setup(records[k]);
  }
  if (result == 0 && target->CreateImage(width, height, kFormatARGB, 32, 0) != 0) result = 1;
  MGLImageBuffer t;
  MGLImageBufferLock* targetLock = nullptr;
  if (result == 0) {
    targetLock = new MGLImageBufferLock(target, t, MGLImageObject::lockWrite);
    if (!targetLock || !targetLock->IsLocked() || !t.pixels || t.info.width != width || t.info.height != height)
      result = 1;
  }
  // Pixel (j, i) looks where SamplePanorama reads column j, row i, so a
  // panorama rendered into cube faces comes back in place.
  const double edge = 0.70710677;
  for (int32_t i = 0; result == 0 && i < height; ++i) {
    const double theta = double(i) / height * kPi;
    const double ct = std::cos(theta), st = std::sin(theta);
    for (int32_t j = 0; j < width; ++j) {
      const double phi = double(j) / width * 2.0 * kPi;
      const double hx = std::cos(phi), hz = -std::sin(phi);
      // theta is counted from -Y, so row 0 looks along -Y and column 0 lies towards +X.
      const double d[3] = {hx * st, -ct, hz * st};
      int face;
      // Longitude alone picks the side face, changing 45 degrees from each axis (edge is the
      // cosine of 45 degrees). The height test below may still move the ray to a cap.
      if (hx < -edge) face = 0;
      else if (hx > edge) face = 3;
      else face = hz < 0.0 ? 2 : 5;
      const S3DCubeFace* f = &g_s3dCubeFaces[face];
      const double c = d[0] * f->axis[0] + d[1] * f->axis[1] + d[2] * f->axis[2];
      // scale carries the direction to a plane half a unit away, on which a face runs from -0.5 to
      // 0.5.
      double scale = c > 1e-12 ? 0.5 / c : 0.0;
      // At 30 degrees from -Y towards +X, c = 0.5 gives scale 1 and height -0.866, past -0.5, so
      // face 1 takes over with scale 0.577 and column 0.789 of its width. At a pole c is about 0
      // and the sign of ct decides.
      if (c <= 1e-12 || -ct * scale < -0.5) {
        if (-ct < 0.0) {
          face = 1;
          scale = 0.5 / ct;
        } else {
          face = 4;
          scale = -0.5 / ct;
        }
      } else if (-ct * scale > 0.5) {
        face = 4;
        scale = -0.5 / ct;
      }
      f = &g_s3dCubeFaces[face];
      const double a = d[0] * f->across[0] + d[1] * f->across[1] + d[2] * f->across[2];
      const double b = d[0] * f->down[0] + d[1] * f->down[1] + d[2] * f->down[2];
      const double fx = (scale * a + 0.5) * records[face].info.width;
      const double fy = (scale * b + 0.5) * records[face].info.height;
      const uint32_t pixel = samplers[face].Sample(Fixed88(fx), Fixed88(fy));
      std::memcpy(t.pixels + intptr_t(i) * t.info.pitchLine + intptr_t(j) * t.info.pitchPixel, &pixel, 4);
    }
  }
  delete targetLock;
  // Each lock goes before the face it holds.
  for (int k = 0; k < 6; ++k) {
    delete locks[k];
    delete faces[k];
  }
  return result;
}

// Draws two n by n discs, one above the other. The upper shows the half around panorama row 0 and
// the lower the half around the last row, each with its pole in the centre and the horizon at the
// rim.
int32_t MakeHemispheresFromPanorama(int32_t n, MGLImageObject* target, double rotation, MGLImageObject* panorama) {
  if (!target || !panorama || target == panorama || n > kMaxTextureSide) return 3;
  MGLImageBuffer p;
  MGLImageBufferLock lock(panorama, p, MGLImageObject::lockRead);
  if (!Readable(lock, p) || p.info.depth != 32) return 1;
  if (n < 2) return 1;
  if (target->CreateImage(n, 2 * n, kFormatARGB, 32, 0) != 0) return 1;
  MGLImageBuffer t;
  MGLImageBufferLock targetLock(target, t, MGLImageObject::lockWrite);
  if (!targetLock.IsLocked() || !t.pixels || t.info.width != n || t.info.height != 2 * n) return 1;
  MGLBilinearSampler sampler;
  sampler.Setup(p);
  const double rho = rotation * kPi / 180.0;
  const double cr = std::cos(rho), sr = std::sin(rho);
  // n is at least 2 here, so half is above 0 and X and Y run from -1 at the first pixel to 1 at
  // the last.
  const double half = (n - 1) / 2.0;
  const double hx = (p.info.width - 1) / 2.0, hy = (p.info.height - 1) / 2.0;
  for (int32_t row = 0; row < 2 * n; ++row) {
    const double sign = row < n ? -1.0 : 1.0;
    const int32_t r0 = row < n ? row : row - n;
    for (int32_t col = 0; col < n; ++col) {
      const double X = (col - half) / half, Y = (r0 - half) / half;
      const double r = std::sqrt(X * X + Y * Y);
      // Corners outside the disc are held at the rim: they repeat horizon colours, and the square
      // root gets no negative number.
      const double rc = r < 1.0 ? r : 1.0;
      const double hh = std::sqrt(1.0 - rc * rc);
      // The upper centre gives asin = -pi/2 and row 0, the rim gives 0 and the middle row hy, and
      // the lower centre gives pi/2 and the last row, 2 * hy.
      const double prow = (std::asin(sign * hh) * 2.0 / kPi + 1.0) * hy;
      // Angles from -pi to pi spread over columns 0 to width - 1 after the turn by rho. The exact
      // centre has no angle and takes column 0.
      const double pcol = r == 0.0 ? 0.0 : (std::atan2(Y * cr + X * sr, X * cr - Y * sr) / kPi + 1.0) * hx;
      const uint32_t pixel = sampler.Sample(Fixed88(pcol), Fixed88(prow));
      std::memcpy(t.pixels + intptr_t(row) * t.info.pitchLine + intptr_t(col) * t.info.pitchPixel, &pixel, 4);
    }
  }
  return 0;
}

uint32_t SamplePanorama(MGLImageObject* panorama, const float direction[3]) {
  if (!panorama || !direction) return 0;
  MGLImageBuffer p;
  MGLImageBufferLock lock(panorama, p, MGLImageObject::lockRead);
  if (!Readable(lock, p)) return 0;
  return PanoramaColour(p, direction);
}

// Draws into a target that must already have its pixels: nothing is created or resized here, and
// pixels outside the region keep their values.
int32_t RenderEnvironmentFace(MGLImageObject* target, const MGLImageRect& region, const float m[9],
                              const float centre[3], MGLImageObject* panorama) {
  if (!target || !panorama || !m || !centre || target == panorama) return 3;
  MGLImageBuffer p;
  MGLImageBufferLock lock(panorama, p, MGLImageObject::lockRead);
  if (!Readable(lock, p)) return 1;
  MGLImageBuffer t;
  MGLImageBufferLock targetLock(target, t, MGLImageObject::lockReadWrite);
  if (!targetLock.IsLocked() || !t.pixels) return 1;
  // Only the part of the region inside the target is visited.
  if (!Usable(t)) return 1;
  // The 64-bit sums keep x plus width from overflowing. A region at x = -10, 50 wide, on a target
  // 32 wide is cut to columns 0 to 31; one wholly outside draws nothing and still returns 0.
  const int64_t x0 = std::max<int64_t>(region.x, 0), y0 = std::max<int64_t>(region.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(region.x) + region.w, t.info.width);
  const int64_t y1 = std::min<int64_t>(int64_t(region.y) + region.h, t.info.height);
  if (x1 > x0 && y1 > y0)
    RenderRegion(t, MGLImageRect(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)), m, centre, p);
  return 0;
}

// Lays six faces on a sheet of 4a by 2a: the sides fill the lower half, the -Y cap sits above the
// second side and the +Y cap above the fourth. rects is indexed by face number, not by place on
// the sheet, and is filled only once both images are locked.
int32_t RenderSkyboxTexture(MGLImageObject* target, MGLImageRect rects[6], double rotation, int32_t a,
                            MGLImageObject* panorama) {
  if (!target || !rects || !panorama || target == panorama) return 3;
  if (a < 2 || a > kMaxTextureSide / 4 || !std::isfinite(rotation)) return 3;
  MGLImageInfo info;
  if (!ReadInfo(panorama, info)) return 1;
  // The target takes the panorama's format and depth because blended pixels are written without
  // conversion.
  if (target->CreateImage(4 * a, 2 * a, info.format, info.depth, 0x800, 1, 0) != 0) return 1;
  MGLImageBuffer p;
  MGLImageBufferLock lock(panorama, p, MGLImageObject::lockRead);
  if (!Readable(lock, p)) return 1;
  MGLImageBuffer t;
  MGLImageBufferLock targetLock(target, t, MGLImageObject::lockReadWrite);
  if (!targetLock.IsLocked() || !Usable(t) || t.info.width != 4 * a || t.info.height != 2 * a) return 1;
  // -X, +Z, +X, -Z: the columns of each face run towards the axis of the next, so sides that touch
  // on the sheet also touch in space.
  static const int32_t kSides[4] = {0, 5, 3, 2};
  float base[9], m[9];
  for (int32_t n = 0; n < 4; ++n) {
    const int32_t face = kSides[n];
    rects[face] = MGLImageRect(n * a, a, a, a);
    mglCubeFaceMatrix(face, base);
    TurnAboutY(m, base, rotation);
    const float centre[3] = {float(n * a) + a / 2.0f, 1.5f * a, a / 2.0f};
    // The region starts one row above the rectangle and continues the picture past the face's
    // edge, so a filter reading across it meets matching colours.
    RenderRegion(t, MGLImageRect(n * a, a - 1, a, a + 1), m, centre, p);
  }
  // The caps sit one texel inside their cells.
  const float e = (a - 2) / 2.0f;
  rects[1] = MGLImageRect(a + 1, 1, a - 2, a - 2);
  mglCubeFaceMatrix(1, base);
  TurnAboutY(m, base, rotation);
  const float upCentre[3] = {a + 1 + e, e + 1, e};
  // Only a - 1 rows are drawn, because row a - 1 already holds the extra row of the side below.
  RenderRegion(t, MGLImageRect(a, 0, a, a - 1), m, upCentre, p);
  // This cap starts at row 0, so its spare row is a - 2, below it, rather than above.
  rects[4] = MGLImageRect(3 * a + 1, 0, a - 2, a - 2);
  mglCubeFaceMatrix(4, base);
  TurnAboutY(m, base, rotation);
  const float downCentre[3] = {3 * a + 1 + e, e, e};
  RenderRegion(t, MGLImageRect(3 * a, 0, a, a - 1), m, downCentre, p);
  return 0;
}

// Unfolds the sphere onto a square: -Y in the centre, the horizon on the diamond through the
// middles of the edges, and +Y in the four corners.
int32_t RenderOctahedralTexture(MGLImageObject* target, int32_t b, MGLImageObject* panorama) {
  if (!target || !panorama || target == panorama) return 3;
  if (b < 2 || b > kMaxTextureSide) return 3;
  MGLImageInfo info;
  if (!ReadInfo(panorama, info)) return 1;
  if (target->CreateImage(b, b, info.format, info.depth, 0x800, 1, 0) != 0) return 1;
  MGLImageBuffer p;
  MGLImageBufferLock lock(panorama, p, MGLImageObject::lockRead);
  if (!Readable(lock, p)) return 1;
  MGLImageBuffer t;
  MGLImageBufferLock targetLock(target, t, MGLImageObject::lockReadWrite);
  if (!targetLock.IsLocked() || !Usable(t) || t.info.width != b || t.info.height != b) return 1;
  const double root2 = std::sqrt(2.0), rootHalf = std::sqrt(0.5);
  for (int32_t i = 0; i < b; ++i) {
    for (int32_t j = 0; j < b; ++j) {
      const double px = j >= (b >> 1) ? 1.0 : 0.0, py = i >= (b >> 1) ? 1.0 : 0.0;
      double tt = double(j) / (b - 1) - 0.5, mm = double(i) / (b - 1) - 0.5;
      const double u = (px - 0.5) * root2, o = (py - 0.5) * root2;
      // u and o are 0.7071 with the signs of the pixel's quadrant, so v amounts to |tt| + |mm|: 0
      // in the centre, 0.5 on the diamond and 1 in a corner.
      const double v = root2 * (tt * u + mm * o);
      double y;
      if (v <= 0.5) {
        y = 2.0 * v - 1.0;
      } else {
        // Beyond the diamond the point is folded inwards by y / 2 on both axes. tt = 0.5 and mm =
        // 0.25 give v = 0.75 and y = 0.5, then tt = 0.25 and mm = 0, hence the direction (0.5,
        // 0.5, 0) before normalising.
        y = 2.0 * (v - 0.5);
        tt -= u * y * rootHalf;
        mm -= o * y * rootHalf;
      }
      double d[3] = {2.0 * tt, y, -2.0 * mm};
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (len > 0.0)
        for (double& e : d) e /= len;
      const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
      WritePixel(t, j, i, PanoramaColour(p, df));
    }
  }
  return 0;
}

}  // namespace MirelGL
