// Drawing operations of image objects: each locks the images involved,
// runs one buffer primitive and unlocks them again on every path.
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/mgl_xor_mask.h"
#include "common/mirelgl/window/mgl_cursor_image.h"

namespace MirelGL {

namespace {

using IO = MGLImageObject;

// A locked record that also carries the image's palette, so that
// conversions from indexed pixels see it.
struct LockedImage {
  // The record is declared before the lock because members are built in that order and destroyed
  // in reverse: the lock fills an existing record and is released while the record still exists.
  MGLImageBuffer record;
  MGLImageBufferLock lock;
  LockedImage(MGLImageObject* image, int32_t mode) : lock(image, record, mode) {
    MGLImageBuffer* buffer = image ? image->GetBuffer() : nullptr;
    // The palette is taken over only when the lock succeeded and the format has the palette flag;
    // otherwise the record stays as the lock filled it.
    if (lock.IsLocked() && buffer && (record.info.format & formatFlagPalette)) record.palette = buffer->palette;
  }
  bool Ok() const { return lock.IsLocked(); }
};

// This image read-write and the source read-only (unlocked in the reverse
// order); 3 when either has no pixels.
template <class F>
int32_t WithSource(MGLImageObject* self, MGLImageObject* source, F call) {
  // If only one of the two locks succeeds, the early return still releases it through its
  // destructor. The call's result is computed before either image is unlocked.
  LockedImage dst(self, IO::lockReadWrite);
  LockedImage src(source, IO::lockRead);
  if (!dst.Ok() || !src.Ok()) return mglResultInvalid;
  return call(&dst.record, &src.record);
}

// The form for operations without a source: one read-write lock, and mglResultInvalid when it
// cannot be had.
template <class F>
int32_t Alone(MGLImageObject* self, F call) {
  LockedImage dst(self, IO::lockReadWrite);
  if (!dst.Ok()) return mglResultInvalid;
  return call(&dst.record);
}

// Turns a factor into fixed point with 256 as 1.0, so 0.5 gives 128 and -1.5 gives -384. NaN and
// infinities give 0, not a limit. Finite values are held to one billion either way, which keeps
// the cast to int32_t in range.
int32_t ToneStrength(float v) {
  if (!std::isfinite(v)) return 0;
  const double s = std::rint(double(v) * 256.0);
  if (s > 1e9) return 1000000000;
  if (s < -1e9) return -1000000000;
  return int32_t(s);
}

}  // namespace

int32_t MGLImageObject::FillImage(const uint32_t* pixel, const MGLImageRect* rect) {
  return Alone(this, [&](MGLImageBuffer* d) { return mglFillImageBuffer(d, pixel, rect); });
}

// From here to ConvertImage the methods differ only in the primitive they run. Position and source
// rectangle are passed on unchanged, so no clipping or format check happens at this level.
int32_t MGLImageObject::CopyImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source,
                    [&](MGLImageBuffer* d, MGLImageBuffer* s) { return mglCopyImageBuffer(d, s, x, y, rectSrc); });
}

int32_t MGLImageObject::BlendImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source,
                    [&](MGLImageBuffer* d, MGLImageBuffer* s) { return mglBlendImageBuffer(d, s, x, y, rectSrc); });
}

int32_t MGLImageObject::BlendBackImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglBlendBackImageBuffer(d, s, x, y, rectSrc);
  });
}

int32_t MGLImageObject::BlendAddImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglAdditionalBlendImageBuffer(d, s, x, y, rectSrc);
  });
}

int32_t MGLImageObject::BlendMulImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglMultiplierBlendImageBuffer(d, s, x, y, rectSrc);
  });
}

int32_t MGLImageObject::HalfBlendImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglHalfBlendImageBuffer(d, s, x, y, rectSrc);
  });
}

int32_t MGLImageObject::ConvertImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source,
                    [&](MGLImageBuffer* d, MGLImageBuffer* s) { return mglConvertImageBuffer(d, s, x, y, rectSrc); });
}

// channelDst belongs to this image and channelSrc to the source; the primitive takes each channel
// directly after its own buffer.
int32_t MGLImageObject::PutImageChannelTo(int32_t channelDst, MGLImageObject* source, int32_t channelSrc, int32_t x,
                                          int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglPutImageChannelTo(d, channelDst, s, channelSrc, x, y, rectSrc);
  });
}

// Takes weights where PutImageChannelTo takes a single source channel.
int32_t MGLImageObject::PutImageMAddChannelTo(int32_t channelDst, MGLImageObject* source, uint32_t weights, int32_t x,
                                              int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglPutImageMAddChannelTo(d, channelDst, s, weights, x, y, rectSrc);
  });
}

// The alpha image fills the source role: it is locked read-only, and rectSrc and the position
// refer to it as they do to a source elsewhere.
int32_t MGLImageObject::BlendWithAlphaChannel(MGLImageObject* alpha, int32_t fxCoefficient, int32_t fxIntercept,
                                              int32_t x, int32_t y, const MGLImageRect* rectSrc) {
  return WithSource(this, alpha, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return mglBlendWithAlphaChannel(d, s, fxCoefficient, fxIntercept, x, y, rectSrc);
  });
}

// This and the next two methods create nothing. The target must already have pixels, or WithSource
// returns mglResultInvalid.
int32_t MGLImageObject::EnlargeHalfImage(MGLImageObject* source) {
  return WithSource(this, source,
                    [&](MGLImageBuffer* d, MGLImageBuffer* s) { return mglEnlargeHalfImageBuffer(d, s); });
}

int32_t MGLImageObject::OrthogonalRotate(MGLImageObject* source, int32_t angle) {
  return WithSource(this, source,
                    [&](MGLImageBuffer* d, MGLImageBuffer* s) { return mglOrthogonalRotateImageBuffer(d, s, angle); });
}

// FilledShape ends with this call, passing a 1-bit mask eight times as wide and high as this
// image.
int32_t MGLImageObject::AddCoverage(MGLImageObject* source) {
  return WithSource(this, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) { return mglAddBitmapCoverage(d, s); });
}

int32_t MGLImageObject::MultiplyImageRGBAlpha() {
  return Alone(this, [&](MGLImageBuffer* d) { return mglMultiplyImageRGBAlpha(d); });
}

int32_t MGLImageObject::ApplyToneFilter(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                                        const uint8_t* alpha, const MGLImageRect* rect) {
  // The rectangle moves ahead of the tables in the primitive's argument order; the tables stay
  // red, green, blue, alpha.
  return Alone(this, [&](MGLImageBuffer* d) { return mglApplyToneImageFilter(d, rect, red, green, blue, alpha); });
}

// --- Pixels ---

namespace {

// Only depths of whole bytes give a pixel an address of its own; a 1-bit mask, for example, is
// refused.
bool PixelDepth(uint32_t depth) { return depth == 8 || depth == 16 || depth == 24 || depth == 32; }

// The pixel at (x, y) of a locked record, or null outside or for another
// depth.
uint8_t* PixelAt(const MGLImageBuffer& r, int32_t x, int32_t y) {
  // The unsigned casts catch negative coordinates in the same test: -1 becomes 4294967295, which
  // is beyond any width or height.
  if (uint32_t(x) >= uint32_t(r.info.width) || uint32_t(y) >= uint32_t(r.info.height)) return nullptr;
  if (!PixelDepth(r.info.depth)) return nullptr;
  // The offset is computed in 64 bits because a pitch of 40000 bytes times row 60000 is
  // 2400000000, more than int32_t holds.
  return r.pixels + int64_t(r.info.pitchLine) * y + int64_t(r.info.pitchPixel) * x;
}

}  // namespace

// Stores the value in the image's own pixel layout without conversion, using just the low bytes
// the depth needs. A null pointer gives mglResultInvalid; no pixels, a position outside or an
// unsupported depth gives 1.
int32_t MGLImageObject::SetPixel(int32_t x, int32_t y, const uint32_t* value) {
  if (!value) return mglResultInvalid;
  LockedImage img(this, lockReadWrite);
  if (!img.Ok()) return 1;
  uint8_t* p = PixelAt(img.record, x, y);
  if (!p) return 1;
  const uint32_t v = *value;
  switch (img.record.info.depth) {
    case 8:
      p[0] = uint8_t(v);
      break;
    case 16: {
      const uint16_t h = uint16_t(v);
      // memcpy puts no alignment demand on the pixel address.
      std::memcpy(p, &h, 2);
      break;
    }
    case 24:
      // The lowest byte goes first, so 0x112233 is stored as 33 22 11. GetPixel puts the bytes
      // together in the same order.
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
      break;
    default:
      // Only 32 bits can arrive here, since PixelAt has turned away every depth not listed.
      std::memcpy(p, &v, 4);
  }
  return 0;
}

// The reverse of SetPixel. Depths below 32 leave the upper bits of the value zero, and on failure
// the caller's value is not touched.
int32_t MGLImageObject::GetPixel(uint32_t* value, int32_t x, int32_t y) {
  if (!value) return mglResultInvalid;
  LockedImage img(this, lockReadWrite);
  if (!img.Ok()) return 1;
  const uint8_t* p = PixelAt(img.record, x, y);
  if (!p) return 1;
  switch (img.record.info.depth) {
    case 8:
      *value = p[0];
      break;
    case 16: {
      uint16_t h;
      std::memcpy(&h, p, 2);
      *value = h;
      break;
    }
    case 24:
      *value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
      break;
    default:
      std::memcpy(value, p, 4);
  }
  return 0;
}

// Converts the colour to the image's format, packs it to the image's depth and lets SetPixel store
// the raw result. Position and depth are checked only there.
int32_t MGLImageObject::SetPixelARGB(int32_t x, int32_t y, const uint32_t* argb) {
  if (!argb) return mglResultInvalid;
  MGLImageInfo info;
  if (const int32_t r = GetImageInfo(&info)) return r;
  uint32_t working = *argb;
  MGLPixelLineProc second = nullptr;
  // The selector takes the destination format first. A conversion may need two steps, the second
  // returned through the last argument; with no converter the value passes on unchanged.
  if (MGLPixelLineProc convert = mglSelectPixelConverter(info.format, formatARGB, &second)) {
    convert(&working, &working, 1);
    if (second) second(&working, &working, 1);
  }
  uint32_t packed = working;
  if (MGLPixelLineProc write = mglSelectPixelWriter(info.format, info.depth)) {
    // The buffer is zeroed so that a writer storing fewer than four bytes leaves the rest of the
    // packed value zero.
    uint8_t bytes[8] = {};
    write(bytes, &working, 1);
    std::memcpy(&packed, bytes, 4);
  }
  return SetPixel(x, y, &packed);
}

// Runs SetPixelARGB's steps backwards: fetch the raw pixel, unpack it with the reader, then
// convert to ARGB. The result is assigned last, so a failure leaves the caller's value as it was.
int32_t MGLImageObject::GetPixelARGB(uint32_t* argb, int32_t x, int32_t y) {
  if (!argb) return mglResultInvalid;
  MGLImageInfo info;
  if (const int32_t r = GetImageInfo(&info)) return r;
  uint32_t raw = 0;
  if (const int32_t r = GetPixel(&raw, x, y)) return r;
  uint32_t working = raw;
  if (MGLPixelLineProc read = mglSelectPixelReader(info.format, info.depth)) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, &raw, 4);
    read(&working, bytes, 1);
  }
  MGLPixelLineProc second = nullptr;
  if (MGLPixelLineProc convert = mglSelectPixelConverter(formatARGB, info.format, &second)) {
    convert(&working, &working, 1);
    if (second) second(&working, &working, 1);
  }
  *argb = working;
  return 0;
}

int32_t MGLImageObject::BlendImageBackgroundColor(const uint32_t* argb) {
  if (!argb) return mglResultInvalid;
  LockedImage img(this, lockReadWrite);
  // Depth alone is not enough: the pixels must also lie exactly four bytes apart.
  if (!img.Ok() || img.record.info.depth != 32 || img.record.info.pitchPixel != 4) return 1;
  return mglBlendImageBackgroundColor(&img.record, *argb);
}

// Makes this image a 32-bit ARGB picture of the grey image's size, filled with one colour and then
// multiplied by the grey values. This image is created anew before grey is read, so grey has to be
// a different image.
int32_t MGLImageObject::CreateColorImageFromGrayscale(MGLImageObject* grey, const uint32_t* argb) {
  if (!grey || !argb) return mglResultInvalid;
  const MGLSize size = grey->GetImageSize();
  if (const int32_t r = CreateImage(size.w, size.h, formatARGB, 32, 0)) return r;
  return WithSource(this, grey, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    // The fill must come first, because the mask step multiplies what is already in the pixels.
    if (const int32_t r = mglFillImageBuffer(d, argb, nullptr)) return r;
    return mglMultiplyMaskImageBuffer(d, s);
  });
}

// --- Shapes ---

namespace {

// The common signature of the polygon and Bezier mask fillers, which lets FilledShape serve both.
typedef bool (*MaskFill)(MGLImageBuffer*, const S2DFloatVector*, uint32_t);

// Draws an antialiased shape into a new 8-bit grey image. The outline is filled into a 1-bit mask
// at eight times the size, so each image pixel stands for 8 x 8 mask pixels, and the mask is then
// added up as coverage. The origin receives the canvas position of the image's top left pixel.
int32_t FilledShape(MGLImageObject* self, MGLPoint* origin, const S2DFloatVector* points, uint32_t count,
                    int32_t grid, MaskFill fill) {
  // Fewer than three points enclose no area, and the grid is a divisor below.
  if (!points || count < 3 || grid < 1) return mglResultInvalid;
  float minX = points[0].x, minY = points[0].y, maxX = minX, maxY = minY;
  for (uint32_t i = 0; i < count; ++i) {
    // Non-finite coordinates are refused here, before they can reach the bounds or the integer
    // casts.
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return mglResultInvalid;
    minX = MinFloat(minX, points[i].x);
    minY = MinFloat(minY, points[i].y);
    maxX = MaxFloat(maxX, points[i].x);
    maxY = MaxFloat(maxY, points[i].y);
  }
  // The corner moves down to a multiple of the grid, also for negative values: with minX -3.5 and
  // grid 4, floor(-0.875) is -1 and ox is -4.
  const double ox = std::floor(double(minX) / grid) * grid, oy = std::floor(double(minY) / grid) * grid;
  // The added 1 leaves at least half a pixel beyond the far edge after rounding. With ox -4 and
  // maxX 10.2 the sum is 15.2 and the width 15, which reaches to 11.
  const double w = std::rint(double(maxX) - ox + 1.0), h = std::rint(double(maxY) - oy + 1.0);
  // The mask is 8 W x 8 H: both it and the coverage image must be
  // buffers that can exist.
  if (!(w >= 1.0 && h >= 1.0 && w * 8.0 <= mglImageMaxSide && h * 8.0 <= mglImageMaxSide) ||
      std::fabs(ox) > 2e9 || std::fabs(oy) > 2e9)
    return mglResultInvalid;
  // The tests above bound the sizes by an eighth of mglImageMaxSide and the origin by 2e9, so
  // these casts and those into the origin cannot overflow.
  const int32_t width = int32_t(w), height = int32_t(h);
  if (origin) *origin = MGLPoint(int32_t(ox), int32_t(oy));

  MSystem::SArray<S2DFloatVector> scaled;
  S2DFloatVector* p = scaled.GetBuffer(count);
  if (!p) return mglResultInvalid;
  // Points become mask coordinates: x -3.5 with ox -4 gives 4.0. The origin is subtracted in
  // double before narrowing to float, which keeps the fraction for shapes far from zero.
  for (uint32_t i = 0; i < count; ++i)
    p[i] = S2DFloatVector(float((double(points[i].x) - ox) * 8.0), float((double(points[i].y) - oy) * 8.0));

  if (const int32_t r = self->CreateImage(width, height, formatGray, 8, 0)) return r;
  MGLSmartImage mask;
  if (const int32_t r = mask.CreateImage(width * 8, height * 8, formatGray, 1, 0)) return r;
  {
    // The inner block ends the mask's read-write lock before AddCoverage locks the mask again for
    // reading.
    LockedImage m(&mask, IO::lockReadWrite);
    if (!m.Ok()) return mglResultInvalid;
    fill(&m.record, p, count);
  }
  return self->AddCoverage(&mask);
}

}  // namespace

int32_t MGLImageObject::CreateFilledPolygonShape(MGLPoint* origin, const S2DFloatVector* points, uint32_t count,
                                                 int32_t grid) {
  return FilledShape(this, origin, points, count, grid, mglXorPolygonMask);
}

// The box is taken over all points passed, control points included. A Bezier curve stays within
// the hull of its control points, so the box holds it.
int32_t MGLImageObject::CreateFilledBezierShape(MGLPoint* origin, const S2DFloatVector* points, uint32_t count,
                                                int32_t grid) {
  return FilledShape(this, origin, points, count, grid, mglXorBezierMask);
}

// --- Tone makers ---

void MGLImageObject::MakeBrightnessTone(uint8_t* table, float v) {
  int32_t s = ToneStrength(v);
  // Limits the strength to the range of -1.0 to 1.0, with 256 as 1.0.
  s = s < -256 ? -256 : (s > 256 ? 256 : s);
  mglMakeBrightnessTone(table, s);
}

void MGLImageObject::MakeMultipleTone(uint8_t* table, float v) {
  int32_t b = ToneStrength(v);
  // Negative factors count as 0 and the top is 256.0. At that factor every entry except 0 is
  // already 255, so a larger one would change nothing.
  b = b < 0 ? 0 : (b > 65536 ? 65536 : b);
  for (int32_t i = 0; i < 256; ++i) {
    const int64_t e = int64_t(i) * b;
    // 65280 is 255 times 256, the largest product that still fits a byte after the shift. With v
    // 1.5, b is 384: entry 100 gives 38400 and becomes 150, while entry 200 gives 76800 and is
    // held at 255.
    table[i] = uint8_t((e < 65280 ? e : 65280) >> 8);
  }
}

// Unlike the two makers above, this one and the next two add no range of their own; ToneStrength's
// limits are the only ones applied here.
void MGLImageObject::MakeAdditionalTone(uint8_t* table, float v) { mglMakeAdditionalTone(table, ToneStrength(v)); }

void MGLImageObject::MakeOffsetMultipleTone(uint8_t* table, float v) {
  mglMakeOffsetMultipleTone(table, ToneStrength(v));
}

void MGLImageObject::MakeGammaTone(uint8_t* table, float v) { mglMakeGammaTone(table, ToneStrength(v)); }

// --- Device contexts, icons and bitmaps ---

namespace {

// Takes over the temporary buffer and releases it whether or not CreateImageFrom succeeds. A null
// buffer, meaning the conversion gave nothing, returns 1 and leaves the image alone.
int32_t CreateFromTemporary(MGLImageObject* image, MGLImageBuffer* buffer, uint64_t flags) {
  if (!buffer) return 1;
  const int32_t result = image->CreateImageFrom(buffer, flags);
  mglReleaseImageBuffer(buffer);
  return result;
}

}  // namespace

int32_t MGLImageObject::CreateImageFromIcon(void* icon, uint64_t flags) {
  return CreateFromTemporary(this, mglCreateImageBufferFromIcon(reinterpret_cast<uintptr_t>(icon)), flags);
}
// Windows lets cursor and icon handles stand in for each other, so the icon conversion serves here
// too.
int32_t MGLImageObject::CreateImageFromCursor(void* cursor, uint64_t flags) {
  return CreateFromTemporary(this, mglCreateImageBufferFromIcon(reinterpret_cast<uintptr_t>(cursor)), flags);
}
int32_t MGLImageObject::CreateImageFromBitmap(void* bitmap, uint64_t flags) {
  return CreateFromTemporary(this, mglCreateImageBufferFromBitmap(reinterpret_cast<uintptr_t>(bitmap)), flags);
}

}  // namespace MirelGL
