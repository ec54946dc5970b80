/*
 * Places an image in its parent by position, hot spot, scale, angle and optional perspective, and
 * draws it through the engine. The settings live in m_param; UpdateTransform turns them and the
 * current image into the cached draw block m_draw, the matrix and the rectangles that drawing, hit
 * mapping and invalidation read. Code that changes geometry or the image must therefore run
 * UpdateTransform afterwards. Perspective sprites also depend on the parent's view, so they are
 * recomputed before drawing and when visibility is asked. Stereo views work on a shifted copy of
 * the block.
 */
#include "legacy/sprite/e_image_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "legacy/sprite/e_sprite_server.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292;
constexpr float kNearZero = 1e-5f;
// Projected positions must stay below this because 16384 * 65536 is 2^30, which is
// kCoordinateLimit: anything larger would saturate in Round when converted to 16.16.
constexpr float kPerspectiveLimit = 16384.0f;
constexpr uint32_t kFormatAlpha = 0x4000001;  // 32-bit with alpha
constexpr uint32_t kFormatMask = 2;           // a mask drawn in the two colours
constexpr uint32_t kFormatNotOpaque = 0x6000000;
constexpr uint32_t kFormatStereoPair = 0x10000000;

// Mapped coordinates stay within +-2^30: a huge scale covers everything
// without wrapping around, and the rectangle arithmetic has room left.
constexpr int64_t kCoordinateLimit = int64_t{1} << 30;

int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit)); }

// Rounds to nearest, saturating; NaN gives 0.
int32_t Round(double v) {
  if (std::isnan(v)) return 0;
  if (!(std::fabs(v) < double(kCoordinateLimit))) return Clamp(v < 0 ? -kCoordinateLimit : kCoordinateLimit);
  return static_cast<int32_t>(std::lround(v));
}

// Positions are 32-bit words, 16.16 ones included: a move wraps as the
// shift into 16.16 does.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// A 3x3 matrix of rows, each row turned in place: in the plane (a, b) of
// every row, (a cos + b sin, b cos - a sin).
struct Rows3 {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Both old values are read before either is written. Turning the identity in plane (0, 1) with
  // sine 1 and cosine 0 gives rows (0, -1, 0) and (1, 0, 0), which take the point (1, 0, 0) to (0,
  // 1, 0).
  void Turn(int a, int b, double sine, double cosine) {
    for (auto& row : m) {
      const double x = row[a], y = row[b];
      row[a] = x * cosine + y * sine;
      row[b] = y * cosine - x * sine;
    }
  }
  // About z by the angle, then toward the direction: about x by the
  // direction's elevation, about y by its heading.
  void TurnToDirection(double x, double y, double z) {
    const double len = std::sqrt(x * x + y * y + z * z), r = std::sqrt(x * x + z * z);
    // The two tests avoid dividing by zero. A zero direction leaves the matrix alone, and one
    // straight along y has no heading, so only the first turn is made.
    if (len > std::numeric_limits<float>::min()) Turn(1, 2, -y / len, r / len);
    if (r > std::numeric_limits<float>::min()) Turn(2, 0, -x / r, z / r);
  }
};

}  // namespace

ZSLRuntimeClass EImageSprite::m_RuntimeClass = {"EImageSprite", &ESprite::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* EImageSprite::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* EImageSprite::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool EImageSprite::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* EImageSprite::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ESprite*>(this);
  // The image side answers as the ZGLImage it is.
  if (ZGLImage::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZGLImage*>(this);
  return nullptr;
}

EImageSprite::EImageSprite() {
  m_param = ZGL_SPRITE_PARAM{0, 0, 0, 0, 0, 1.0f, 1.0f, 0.0f, 90.0f, 0, 0x00FFFFFF, 0, 0.0f, 0, 1024.0f};
  UpdateTransform();
}

EImageSprite::~EImageSprite() = default;

// Rebuilds all the derived state from m_param, the image size and, for perspective, the parent's
// view. Without an image the size counts as 0 by 0. The block keeps pointers to the image info and
// to m_matrix, so a replaced image needs this call too.
void EImageSprite::UpdateTransform() {
  const ZGL_IMAGE_INFO* image = GetInfo();
  const int32_t width = image ? image->width : 0;
  const int32_t height = image ? image->height : 0;

  // No vertex list is ever set here: the polygon clip bit must not reach
  // the engine, which would read one.
  uint32_t flags = m_param.flags & ~(ZGL_SPRITE_OWN_FLAGS | ZGL_DRAW_POLYGON);
  int32_t x = m_param.x, y = m_param.y;
  double sx = m_param.scaleX, sy = m_param.scaleY, a = m_param.angle;
  float depth = m_param.depth;

  if (m_param.flags & ZGL_SPRITE_PERSPECTIVE) {
    m_bPerFrameUpdate = true;
    const bool fixed = (m_param.flags & ZGL_SPRITE_FIXED) != 0;
    double px = fixed ? x / 65536.0 : x, py = fixed ? y / 65536.0 : y, pz = m_param.depth;
    const float* vp = m_pParent ? ParentSprite()->GetViewPoint() : nullptr;
    if (vp) {
      px -= vp[0];
      py -= vp[1];
      float centre[3], axis[3];
      double t = 0;
      // With a view transform, the point is taken relative to centre and turned so that pz becomes
      // the distance along the viewing direction. The view's angle t is in radians and the
      // sprite's in degrees, hence the conversion.
      if (GetViewTransform(centre, axis, t)) {
        Rows3 R;
        R.Turn(0, 1, std::sin(t), std::cos(t));
        R.TurnToDirection(double(axis[0]) - centre[0], double(axis[1]) - centre[1], double(axis[2]) - centre[2]);
        const double d[3] = {px - centre[0], py - centre[1], pz - centre[2]};
        px = R.m[0][0] * d[0] + R.m[0][1] * d[1] + R.m[0][2] * d[2];
        py = R.m[1][0] * d[0] + R.m[1][1] * d[1] + R.m[1][2] * d[2];
        pz = R.m[2][0] * d[0] + R.m[2][1] * d[1] + R.m[2][2] * d[2];
        a -= t * kDegreesPerRadian;
      }
    }
    const double w = pz;
    bool placed = false;
    if (w >= 1.0) {
      // Size and offset shrink with distance. With baseDepth 1024, vp[2] 1024 and w 2048, the
      // scale halves and a point 200 from the view point lands 100 from it.
      sx *= m_param.baseDepth / w;
      sy *= m_param.baseDepth / w;
      if (vp) {
        px = px * (vp[2] / w) + vp[0];
        py = py * (vp[2] / w) + vp[1];
      }
      if (std::fabs(px) < kPerspectiveLimit && std::fabs(py) < kPerspectiveLimit) {
        x = fixed ? Round(px * 65536.0) : Round(px);
        y = fixed ? Round(py * 65536.0) : Round(py);
        placed = true;
      }
    }
    // Too near, NaN or too far off to the side: a zero scale collapses the image to a point
    // instead of placing it wrongly.
    if (!placed) sx = sy = 0;
    depth = static_cast<float>(w);
  } else {
    m_bPerFrameUpdate = false;
  }

  const double ar = a * kRadiansPerDegree, br = (a + m_param.axisAngle) * kRadiansPerDegree;
  // The first pair is where one step along the image's x axis goes, the second pair one step along
  // its y axis. Angle 0, axisAngle 90 and scale 1 give (1, 0, 0, 1) up to rounding, which is why
  // the identity test below uses a tolerance.
  m_matrix[0] = static_cast<float>(std::cos(ar) * sx);
  m_matrix[1] = static_cast<float>(std::sin(ar) * sx);
  m_matrix[2] = static_cast<float>(std::cos(br) * sy);
  m_matrix[3] = static_cast<float>(std::sin(br) * sy);
  // Moves the origin so that the hot spot lands on the position: position (100, 50) and hot spot
  // (10, 20) without scaling or turning give (90, 30).
  x = Wrap(int64_t(x) - Round(double(m_param.hotX) * m_matrix[0] + double(m_param.hotY) * m_matrix[2]));
  y = Wrap(int64_t(y) - Round(double(m_param.hotX) * m_matrix[1] + double(m_param.hotY) * m_matrix[3]));
  if (!(flags & ZGL_DRAW_FIXED_POSITION)) {
    // From here on the block is in 16.16, which ApplyStereoView relies on. The shift is done
    // unsigned so that high bits drop out, and negative values keep their pattern.
    x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
    y = static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
    flags |= ZGL_DRAW_FIXED_POSITION;
  }

  m_draw.flags = flags;
  m_draw.x = x;
  m_draw.y = y;
  m_draw.source = image;
  m_draw.sourceRect = nullptr;
  m_draw.colour0 = m_param.colour1;
  m_draw.colour1 = m_param.colour2;
  m_draw.transparency = m_param.transparency;
  m_draw.depthValue = FloatBits(depth);
  m_draw.transform = m_matrix;
  m_draw.operationColour = m_param.extra;
  m_draw.pointCount = 0;
  m_draw.points = nullptr;
  m_drawDepth = depth;

  if (std::fabs(m_matrix[0] - m_matrix[3]) < kNearZero && std::fabs(m_matrix[1] - m_matrix[2]) < kNearZero &&
      std::fabs(m_matrix[0] - 1.0f) < kNearZero && std::fabs(m_matrix[1]) < kNearZero) {
    // An unscaled, unturned image needs no matrix. Unless subpixel placement is asked for,
    // clearing the low 16 bits also moves it down to a whole pixel, so -0.5 becomes -1.
    m_draw.transform = nullptr;
    if (!(m_param.flags & ZGL_SPRITE_SUBPIXEL)) {
      m_draw.x &= ~0xFFFF;
      m_draw.y &= ~0xFFFF;
    }
    // Bounds round outward and the inner rectangle inward. At x = 10.5 with width 8, X is 10 and
    // CX is 11: the bounds run from 10 to 19, the inner rectangle from 11 to 17. The 64-bit sum
    // keeps the rounding from overflowing.
    const int32_t X = m_draw.x >> 16, Y = m_draw.y >> 16;
    const int32_t CX = static_cast<int32_t>((int64_t(m_draw.x) + 0xFFFF) >> 16);
    const int32_t CY = static_cast<int32_t>((int64_t(m_draw.y) + 0xFFFF) >> 16);
    m_bounds = ZGL_RECT(X, Y, CX + width, CY + height);
    m_inner = ZGL_RECT(CX, CY, X + width - 1, Y + height - 1);
  } else {
    // m_inner is left as it was here; GetOpaqueRectangle does not use it while a transform is set.
    m_bounds = TransformRectangle(ZGL_RECT(0, 0, width, height), m_draw);
  }
}

ZGL_POINT EImageSprite::LocalToParent(const ZGL_DRAW_IMAGE_PARAM& block, int32_t u, int32_t v) {
  const int32_t X = (block.flags & ZGL_DRAW_FIXED_POSITION) ? block.x >> 16 : block.x;
  const int32_t Y = (block.flags & ZGL_DRAW_FIXED_POSITION) ? block.y >> 16 : block.y;
  if (const float* m = block.transform)
    return ZGL_POINT(Clamp(int64_t(Round(double(u) * m[0] + double(v) * m[2])) + X),
                     Clamp(int64_t(Round(double(u) * m[1] + double(v) * m[3])) + Y));
  return ZGL_POINT(Clamp(int64_t(u) + X), Clamp(int64_t(v) + Y));
}

void EImageSprite::ParentToLocal(ZGL_POINT& out, int32_t x, int32_t y) const {
  const float* m = m_matrix;
  const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  // A matrix that cannot be inverted, such as one of scale 0, gives 0 here, so every point maps to
  // (hx, hy).
  const double inv = std::fabs(det) > kNearZero ? 1.0 / det : 0.0;
  double dx, dy;
  int32_t hx, hy;
  if (m_param.flags & ZGL_SPRITE_PERSPECTIVE) {
    // In perspective the drawn position already has the hot spot taken off, so none is added back.
    // Otherwise the position itself maps to the hot spot: with scale 2, position (100, 50) and hot
    // spot (10, 20), the parent point (110, 50) gives (15, 20).
    dx = double(x) - (m_draw.x >> 16);
    dy = double(y) - (m_draw.y >> 16);
    hx = hy = 0;
  } else {
    const int shift = (m_param.flags & ZGL_SPRITE_FIXED) ? 16 : 0;
    dx = double(x) - (m_param.x >> shift);
    dy = double(y) - (m_param.y >> shift);
    hx = m_param.hotX >> shift;
    hy = m_param.hotY >> shift;
  }
  out.x = Clamp(int64_t(hx) + Round(dx * m[3] * inv - dy * m[2] * inv));
  out.y = Clamp(int64_t(hy) + Round(dy * m[0] * inv - dx * m[1] * inv));
}

ZGL_RECT EImageSprite::TransformRectangle(const ZGL_RECT& r, const ZGL_DRAW_IMAGE_PARAM& block) {
  if (!block.transform) {
    if (!(block.flags & ZGL_DRAW_FIXED_POSITION))
      return ZGL_RECT(Clamp(int64_t(r.left) + block.x), Clamp(int64_t(r.top) + block.y),
                      Clamp(int64_t(r.right) + block.x), Clamp(int64_t(r.bottom) + block.y));
    const int32_t fx = block.x >> 16, fy = block.y >> 16;
    const int32_t cx = static_cast<int32_t>((int64_t(block.x) + 0xFFFF) >> 16);
    const int32_t cy = static_cast<int32_t>((int64_t(block.y) + 0xFFFF) >> 16);
    return ZGL_RECT(Clamp(int64_t(r.left) + fx), Clamp(int64_t(r.top) + fy), Clamp(int64_t(r.right) + cx),
                    Clamp(int64_t(r.bottom) + cy));
  }
  // A turned rectangle can have any corner outermost, so the result is the union of all four. The
  // margins here and on the result cover what is lost when LocalToParent drops the position's
  // fraction and rounds the mapped point.
  const int32_t l = Clamp(int64_t(r.left) - 1), t = Clamp(int64_t(r.top) - 1);
  const int32_t rr = Clamp(int64_t(r.right) + 1), b = Clamp(int64_t(r.bottom) + 1);
  const ZGL_POINT corners[4] = {LocalToParent(block, l, t), LocalToParent(block, rr, t), LocalToParent(block, l, b),
                                LocalToParent(block, rr, b)};
  ZGL_RECT out(corners[0].x, corners[0].y, corners[0].x, corners[0].y);
  for (const ZGL_POINT& p : corners) out.Union(ZGL_RECT(p.x, p.y, p.x, p.y));
  return ZGL_RECT(out.left - 1, out.top - 1, out.right + 2, out.bottom + 2);
}

ZGL_DRAW_IMAGE_PARAM EImageSprite::ApplyStereoView(const ZGL_STEREO_VIEW& view) {
  ZGL_DRAW_IMAGE_PARAM block = m_draw;  // always 16.16 here
  double c = view.screenDistance;
  if (const float* vp = GetViewPoint()) c = vp[2];
  const double D = view.screenDistance, E = view.eyeOffset;
  // The lower bound of twice the eye offset limits the shift of very near sprites.
  const double f = std::max(2.0 * std::fabs(E), double(m_param.depth) + view.depthOffset);
  // The shift is E * c * (1/D - 1/f), so a sprite at screen distance does not move. With D and c
  // 1000 and E 30, f = 2000 shifts it by 15 pixels and f = 500 by -30.
  if (D != 0.0 && f != 0.0) block.x = Wrap(int64_t(block.x) + Round(((f - D) / (D * f)) * (E * c) * 65536.0));
  if (!(m_param.flags & ZGL_SPRITE_FIXED)) block.x &= ~0xFFFF;
  return block;
}

bool EImageSprite::IsVisible() {
  // Asking recomputes a perspective sprite, bounds included, because its depth follows the
  // parent's view. IsDrawable answers from the stored state and leaves depth out.
  if (m_param.flags & ZGL_SPRITE_PERSPECTIVE) {
    UpdateTransform();
    if (!(m_drawDepth >= 1.0f)) return false;  // behind the viewer, or no depth at all (NaN)
  }
  return m_bVisible && m_param.transparency < 256;
}

bool EImageSprite::IsDrawable() { return m_bVisible && m_param.transparency < 256; }

ZGL_RECT& EImageSprite::GetRectangle(ZGL_RECT& out) { return out = m_bounds; }

ZGL_RECT& EImageSprite::GetViewRectangle(ZGL_RECT& out, const ZGL_STEREO_VIEW* view) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return out = ZGL_RECT(0, 0, -1, -1);
  if (!view) return out = m_bounds;
  return out = TransformRectangle(ZGL_RECT(0, 0, image->width, image->height), ApplyStereoView(*view));
}

bool EImageSprite::GetOpaqueRectangle(ZGL_RECT& out) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  // Only an untransformed, fully opaque image qualifies, and the answer is the inner rectangle
  // because pixels at a fractional edge are only partly covered.
  if (!image || m_draw.flags >= 0x10000 || m_draw.transform || m_param.transparency != 0 || !m_bVisible) return false;
  if ((image->formatFlags & kFormatNotOpaque) || image->formatFlags == kFormatMask) return false;
  out = m_inner;
  return true;
}

void EImageSprite::Draw(ZGLRenderContext* context) { ESprite::Draw(context); }
void EImageSprite::DrawInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) {
  ESprite::DrawInView(context, view);
}

void EImageSprite::PrepareDraw() {
  if (m_bPerFrameUpdate) UpdateTransform();
}

void EImageSprite::DrawBlock(ZGLRenderContext* context, const ZGL_DRAW_IMAGE_PARAM& block) {
  zglDrawImageNow(zglGetDrawEngine(context), block);
}

void EImageSprite::Render(ZGLRenderContext* context) {
  if (GetInfo()) DrawBlock(context, m_draw);
}

void EImageSprite::RenderInView(ZGLRenderContext* context, const ZGL_STEREO_VIEW* view) {
  ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return;
  if (!view) return DrawBlock(context, m_draw);
  if (image->formatFlags & kFormatStereoPair) {
    // A side-by-side pair carries its own difference between the eyes, so no shift is applied. The
    // block may point at the local right, so it must not be kept beyond this call.
    ZGL_DRAW_IMAGE_PARAM block = m_draw;
    ZGL_IMAGE_INFO right;
    // The second eye reads the right half of the side-by-side pair.
    if (view->eyeFlag && zglGetRightHalfView(image, &right) == 0) block.source = &right;
    return DrawBlock(context, block);
  }
  DrawBlock(context, ApplyStereoView(*view));
}

void EImageSprite::LocalRectToParent(ZGL_RECT& rect, const ZGL_STEREO_VIEW* view) {
  rect = TransformRectangle(rect, view ? ApplyStereoView(*view) : m_draw);
}

float EImageSprite::GetDepth() { return m_param.depth; }

void EImageSprite::InvalidateInParent() {
  if (m_pParent && IsVisible()) ParentSprite()->InvalidateChild(this, nullptr);
}

uintptr_t EImageSprite::LoadSpriteImage(ZSLFileObject* file) {
  const uintptr_t result = ZGLImage::LoadImage(file, nullptr, 0);
  if (result != 0) return result;
  const uint32_t format = GetFormatType();
  if (format == kFormatAlpha) {
    m_param.flags = 1;
  } else if (format == kFormatMask) {
    // Loading replaces the whole flags word, while FlagsForNewBuffer keeps the
    // ZGL_SPRITE_OWN_FLAGS bits.
    m_param.flags = 3;
    m_param.colour1 = m_param.colour2 = 0x00FFFFFF;
  } else {
    m_param.flags = 0;
  }
  UpdateTransform();
  InvalidateInParent();
  return result;
}

void EImageSprite::CopyParameters(const EImageSprite& other) { SetParameters(other.m_param); }

ZGL_POINT EImageSprite::GetSpritePosition() { return ZGL_POINT(m_param.x, m_param.y); }

void EImageSprite::SetSpritePosition(int32_t x, int32_t y) {
  // Marks the old area, and the call at the end marks the new one. This one must come before
  // m_param changes: for a perspective sprite IsVisible recomputes the bounds, and the old area
  // would be lost. The other geometry setters keep the same order.
  InvalidateInParent();
  m_param.x = x;
  m_param.y = y;
  UpdateTransform();
  InvalidateInParent();
}

void EImageSprite::SetDepth(float depth) {
  InvalidateInParent();
  m_param.depth = depth;
  UpdateTransform();
  InvalidateInParent();
}

float EImageSprite::GetBaseDepth() { return m_param.baseDepth; }

void EImageSprite::SetBaseDepth(float depth) {
  InvalidateInParent();
  m_param.baseDepth = depth;
  UpdateTransform();
  InvalidateInParent();
}

void EImageSprite::SetParameters(const ZGL_SPRITE_PARAM& param) {
  InvalidateInParent();
  m_param = param;
  UpdateTransform();
  InvalidateInParent();
}

void EImageSprite::SetTransparency(int32_t transparency) {
  // At 256 the sprite counts as invisible and the call below does nothing, so the area is marked
  // while it still shows. Other values need one call, since the area stays the same.
  if (transparency == 256) InvalidateInParent();
  m_param.transparency = transparency;
  m_draw.transparency = transparency;
  InvalidateInParent();
}

void EImageSprite::FlagsForNewBuffer() {
  // Drawing bits that suited the previous format are dropped before those for the new one are
  // added.
  m_param.flags &= ZGL_SPRITE_OWN_FLAGS;
  const uint32_t format = GetFormatType();
  if (format == kFormatAlpha) {
    m_param.flags |= 1;
  } else if (format == kFormatMask) {
    m_param.flags |= 3;
    m_param.colour1 = m_param.colour2 = 0x00FFFFFF;
  }
}

void EImageSprite::AttachImage(ZGL_IMAGE_INFO* image) {
  // Has to come before the new image is attached, while the sprite still has its old area.
  ESprite::Invalidate(nullptr);
  ZGLImage::AttachImage(image);
  const uint32_t format = GetFormatType();
  if (format == kFormatAlpha) m_param.flags = (m_param.flags & ~2u) | 1u;
  if (format == kFormatMask) m_param.flags |= 3;
  UpdateTransform();
  InvalidateInParent();
}

void EImageSprite::CreateImageView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect) {
  ESprite::Invalidate(nullptr);
  ZGLImage::CreateImageView(source, rect);
  const uint32_t format = GetFormatType();
  if (format == kFormatAlpha) m_param.flags |= 1;
  if (format == kFormatMask) m_param.flags |= 3;
  UpdateTransform();
  InvalidateInParent();
}

ZGL_IMAGE_INFO* EImageSprite::CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                          uint32_t creationFlags) {
  ZGL_IMAGE_INFO* image = ZGLImage::CreateImage(formatType, width, height, bitsPerPixel, creationFlags);
  FlagsForNewBuffer();
  // Refreshes the source pointer and the size taken from the new buffer, so that the invalidation
  // after it covers the new area.
  UpdateTransform();
  InvalidateInParent();
  return image;
}

ZGL_IMAGE_INFO* EImageSprite::DuplicateImage(const ZGL_IMAGE_INFO* source, uint32_t creationFlags) {
  ZGL_IMAGE_INFO* image = ZGLImage::DuplicateImage(source, creationFlags);
  FlagsForNewBuffer();
  UpdateTransform();
  InvalidateInParent();
  return image;
}
