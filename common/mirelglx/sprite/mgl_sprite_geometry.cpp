// MGLSprite's geometry: the transformation from its local (image pixel)
// coordinates into its parent's, the mappings built on it, its rectangle,
// centring, the virtual 3D getters and the hit tests.
//
// The matrix is six floats {m0, m1, m2, m3, tx, ty} (MGLAffine a11, a21,
// a12, a22, a13, a23): (x, y) maps to (m0 x + m2 y + tx, m1 x + m3 y + ty).
// Rectangles handed in and out of the rect mappings hold inclusive bounds
// {left, top, right, bottom} in the x, y, w, h members.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

namespace MirelGL {

namespace {

// The sprite's own pixel test counts alpha 8 and up as solid; the drawer's
// uses 0x80.
constexpr uint8_t kSpriteAlphaHit = 8;
constexpr uint32_t kSpriteFlag3D = 0x1;
constexpr uint32_t kPaintFlagSprite = 0x100;
// Hit tests treat a sprite with a transparency of this much or more as not there.
constexpr int32_t kInvisibleTransparency = 256;
// Allowed distance of each linear term from 1 or 0 for LocalToGlobalRect to take a mapping as a
// plain offset; the tiny remainder of cos(90 degrees) falls well within it.
constexpr double kIdentityTolerance = 1e-5;
constexpr double kSingularDeterminant = 1e-8;
constexpr double kCameraMinDepth = 1.0;

// A double as a rectangle bound: saturated to the int32 range, NaN as 0, so
// a far-off or broken mapping gives a wide rectangle rather than undefined
// behaviour.
int32_t ToBound(double v) {
  // NaN is the one value that differs from itself. The limits are compared before the cast,
  // because casting a double outside the int32 range is undefined.
  if (!(v == v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The matrix holds floats and cos(90 degrees) is not 0, so a plain offset
// maps 12 - 8 to 3.9999999999999996 and truncating callers land a pixel
// off. A mapped coordinate within this much (relative to the magnitudes
// involved) of an integer is taken as that integer; real fractions stay.
constexpr double kIntegerSnap = 1e-9;

double SnapNearInteger(double v, double magnitude) {
  const double r = std::round(v);
  return std::fabs(v - r) <= kIntegerSnap * std::max(1.0, magnitude) ? r : v;
}

// The pixel test of IsHitSprite.
bool PixelHit(MGLImageObject* image, double x, double y) {
  const double fi = std::trunc(x), fj = std::trunc(y);
  // Written as negated comparisons so that NaN is rejected too, before it could reach the integer
  // casts.
  if (!(fi >= 0.0) || !(fj >= 0.0)) return false;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return false;
  if (fi >= info.width || fj >= info.height) return false;
  const bool alpha = (info.format & formatFlagAlpha) && info.depth == 32;
  const bool clipping = (info.format & formatFlagClipping) && info.depth == 8;
  // Without per-pixel transparency any point inside the image is a hit.
  if (!alpha && !clipping) return true;
  const MGLImageRect pixel(static_cast<int32_t>(fi), static_cast<int32_t>(fj), 1, 1);
  MGLImageInfo locked;
  auto* bytes = static_cast<const uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockRead, &pixel));
  // A pixel that can't be read counts as solid, so the sprite stays clickable.
  if (!bytes) return true;
  // Just one pixel was locked, so the pointer is at that pixel: its fourth byte is the alpha, or
  // its single byte is compared with the low byte of the clip colour.
  const bool hit = alpha ? bytes[3] >= kSpriteAlphaHit : bytes[0] != static_cast<uint8_t>(info.colorClip);
  image->UnlockBuffer(MGLImageObject::lockRead);
  return hit;
}

}  // namespace

// Builds the matrix so that the centre, counted from the image origin, lands on the destination
// point after zoom, rotation and any projection. A 3D sprite under a parent with 3D settings is
// projected through the camera; otherwise such a parent can still add a sideways shift per eye.
// Returns false, with matrix and param untouched, when the point is too near to the camera or
// behind it.
bool MGLSprite::GetTransformation(MGLPaintParam* param, MGLAffine* matrix, const Virtual3DParam* parent3D,
                                  int32_t eye) {
  const Parameter& p = m_param;
  double x = p.vDst.x, y = p.vDst.y, depth = p.vDst.z, scale = 1.0;
  // A screen depth of 0 would make the scale 0 and flatten the sprite to a point, so it is not
  // projected.
  const bool perspective = parent3D && (p.nSpriteFlags & kSpriteFlag3D) && parent3D->vScreen[2] != 0.0f;
  if (perspective) {
    const Virtual3DParam& v = *parent3D;
    S3DMatrix r;
    r.RotateToDirection(S3DVector{v.vTarget.x - v.vEye.x, v.vTarget.y - v.vEye.y, v.vTarget.z - v.vEye.z});
    const S3DVector rel{p.vDst.x - v.vEye.x, p.vDst.y - v.vEye.y, p.vDst.z - v.vEye.z};
    const S3DVector c = r * rel;
    // Keeps the divisions by c.z below finite; the negated form also rejects NaN.
    if (!(c.z >= kCameraMinDepth)) return false;
    const double screenX = v.vScreen[0], screenY = v.vScreen[1], screenZ = v.vScreen[2];
    const double zScale = v.zScale;
    // A point at twice the screen depth is drawn at half size with a zScale of 1, and its distance
    // from the screen centre is halved as well.
    scale = screenZ * zScale / c.z;
    y = (c.y - screenY) * scale + screenY;
    const double parallax = eye == 0 ? double(v.xParallax) : eye == 1 ? -double(v.xParallax) : 0.0;
    // The parallax term is zero at the screen depth and has opposite signs for the two eyes.
    x = (c.x - screenX) * scale + screenX + (c.z - screenZ) * parallax * zScale / c.z;
    depth = c.z;
  } else if (parent3D && depth >= 1.0 && (eye == 0 || eye == 1)) {
    // With depth 2, screen depth 1, parallax 10 and zScale 1 the shift is (2 - 1) x 10 / 2 = 5, to
    // the right for eye 0 and to the left for eye 1. The depth test above keeps the divisor at 1
    // or more.
    const double shift = (depth - double(parent3D->vScreen[2])) * double(parent3D->xParallax) *
                         double(parent3D->zScale) / depth;
    x += eye == 0 ? shift : -shift;
  }
  const double a = p.zAngle * kMGLDegreeToRadian;
  // The y axis has its own angle, xyCross degrees on from the x axis: 90 keeps the axes square,
  // other values shear the image.
  const double b = a + p.xyCross * kMGLDegreeToRadian;
  const float m0 = static_cast<float>(std::cos(a) * p.vZoom.x * scale);
  const float m1 = static_cast<float>(std::sin(a) * p.vZoom.x * scale);
  const float m2 = static_cast<float>(std::cos(b) * p.vZoom.y * scale);
  const float m3 = static_cast<float>(std::sin(b) * p.vZoom.y * scale);
  // The translation is what remains after the centre has gone through the linear part, so rotation
  // and zoom turn about the centre.
  const double cx = p.vCenter.x + m_ptImageOrigin.x, cy = p.vCenter.y + m_ptImageOrigin.y;
  *matrix = MGLAffine(m0, m1, m2, m3, static_cast<float>(x - m0 * cx - m2 * cy),
                      static_cast<float>(y - m1 * cx - m3 * cy));
  if (param) {
    param->nFlags = p.nFlags | kPaintFlagSprite;
    param->nTransparency = p.nTransparency;
    param->zOrder = static_cast<float>(depth);
    param->rgbColorParam = static_cast<uint32_t>(p.rgbColorParam);
    // The parameters point at the caller's matrix and at this sprite's vertices, so both must
    // outlive their use.
    param->pAffine = matrix;
    param->pVertices = p.pVertices ? &p.pVertices->x : nullptr;
    param->countVertex = p.pVertices ? p.nVertexCount : 0;
  }
  return true;
}

// The parent's 3D settings are looked up only for a sprite with the 3D flag; a flat sprite maps
// without any depth shift, whatever its depth.
bool MGLSprite::GetMappingTransformation(MGLAffine* matrix) {
  const Virtual3DParam* parent3D = nullptr;
  if (m_param.nSpriteFlags & kSpriteFlag3D)
    if (MGLSprite* parent = GetParent()) parent3D = parent->GetVirtual3DParam();
  return GetTransformation(nullptr, matrix, parent3D, eyeNone);
}

// Leaves the point alone on failure. The tolerance grows with the largest input, since the
// rounding error of the sums does too.
bool MGLSprite::LocalToGlobal(MGLDoublePoint* point) {
  MGLAffine m;
  if (!GetMappingTransformation(&m)) return false;
  const double x = point->x, y = point->y;
  const double magnitude = std::max({std::fabs(x), std::fabs(y), std::fabs(double(m.a13)), std::fabs(double(m.a23))});
  point->x = SnapNearInteger(double(m.a11) * x + double(m.a12) * y + double(m.a13), magnitude);
  point->y = SnapNearInteger(double(m.a21) * x + double(m.a22) * y + double(m.a23), magnitude);
  return true;
}

// Inverse of LocalToGlobal: the translation is taken off, then the inverse of the 2 x 2 part
// applied. At zoom 2 and offset 10 in both axes, a coordinate of 30 becomes 20, then 2 x 20 / 4 =
// 10.
bool MGLSprite::GlobalToLocal(MGLDoublePoint* point) {
  MGLAffine m;
  if (!GetMappingTransformation(&m)) return false;
  const double m0 = m.a11, m1 = m.a21, m2 = m.a12, m3 = m.a22;
  const double det = m0 * m3 - m2 * m1;
  // A singular matrix is scaled by its determinant itself, so the result
  // stays finite (a point at the origin) rather than infinite.
  const double r = std::fabs(det) > kSingularDeterminant ? 1.0 / det : det;
  const double u = point->x - double(m.a13), v = point->y - double(m.a23);
  const double magnitude = std::max(std::fabs(u), std::fabs(v));
  point->x = SnapNearInteger(r * (m3 * u - m2 * v), magnitude);
  point->y = SnapNearInteger(r * (m0 * v - m1 * u), magnitude);
  return true;
}

// Maps inclusive bounds to inclusive bounds in place. A pure offset keeps the rectangle's shape
// and avoids the corner work; anything else gives the box around the four mapped corners.
bool MGLSprite::LocalToGlobalRect(MGLImageRect* rect) {
  MGLAffine m;
  if (!GetMappingTransformation(&m)) return false;
  const double tx = m.a13, ty = m.a23;
  if (std::fabs(m.a11 - 1.0) <= kIdentityTolerance && std::fabs(m.a22 - 1.0) <= kIdentityTolerance &&
      std::fabs(double(m.a21)) <= kIdentityTolerance && std::fabs(double(m.a12)) <= kIdentityTolerance) {
    // For a negative fractional offset the bounds round apart: 0 to 9 moved by -0.5 becomes -1 to
    // 9, covering the pixels touched at both ends.
    rect->x = ToBound(rect->x + std::floor(tx));
    rect->y = ToBound(rect->y + std::floor(ty));
    rect->w = ToBound(rect->w + std::trunc(tx));
    rect->h = ToBound(rect->h + std::trunc(ty));
    return true;
  }
  // Inclusive bounds become outer edges by adding 1, so pixels 0 to 9 span 0 to 10.
  const double xs[2] = {double(rect->x), double(rect->w) + 1.0};
  const double ys[2] = {double(rect->y), double(rect->h) + 1.0};
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (double cy : ys) {
    for (double cx : xs) {
      const double magnitude = std::max({std::fabs(cx), std::fabs(cy), std::fabs(tx), std::fabs(ty)});
      const double gx = SnapNearInteger(double(m.a11) * cx + double(m.a12) * cy + tx, magnitude);
      const double gy = SnapNearInteger(double(m.a21) * cx + double(m.a22) * cy + ty, magnitude);
      // Rotation or a negative zoom can swap the corners, so each one may supply either extreme.
      minX = std::min(minX, gx);
      minY = std::min(minY, gy);
      maxX = std::max(maxX, gx);
      maxY = std::max(maxY, gy);
    }
  }
  rect->x = ToBound(std::floor(minX));
  rect->y = ToBound(std::floor(minY));
  // The far bounds keep a margin beyond the mapped edge: 0 to 9 at zoom 2 has its edge at 20 and
  // gives 21.
  rect->w = ToBound(maxX + 1.0);
  rect->h = ToBound(maxY + 1.0);
  return true;
}

// The extent comes from the drawer if there is one, else from the image, else from the visible
// children. It is written to rect, in the parent's coordinates, only on success.
bool MGLSprite::GetRectangle(MGLImageRect* rect) {
  SyncLock lock(this);
  MGLImageObject* image = GetAttachedImage();
  MGLImageRect local;
  if (MGLSpriteDrawer* drawer = GetDrawer()) {
    MGLImageRect r;
    if (!drawer->GetImageRect(&r, image)) return false;
    // The drawer's extent may come from a record: its edges saturate.
    local = MGLImageRect(r.x, r.y, ToBound(double(r.x) + r.w - 1), ToBound(double(r.y) + r.h - 1));
  } else if (image) {
    MGLImageInfo info;
    if (image->GetImageInfo(&info) != 0) return false;
    // A size becomes inclusive bounds by taking off 1, as LocalToGlobalRect expects.
    local = MGLImageRect(0, 0, info.width - 1, info.height - 1);
  } else {
    bool any = false;
    ChildWalk walk(this, false);
    while (MGLSprite* child = walk.Next()) {
      MGLImageRect r;
      // The children's rectangles are already in this sprite's local coordinates, so they can be
      // merged before the mapping below.
      if (!child->IsVisible() || !child->GetRectangle(&r)) continue;
      // The first rectangle replaces the starting value instead of merging with it, or children
      // far from the origin would have their extent stretched to it.
      if (!any) {
        local = r;
        any = true;
        continue;
      }
      local.x = std::min(local.x, r.x);
      local.y = std::min(local.y, r.y);
      local.w = std::max(local.w, r.w);
      local.h = std::max(local.h, r.h);
    }
    if (!any) return false;
  }
  if (!LocalToGlobalRect(&local)) return false;
  *rect = local;
  return true;
}

// Moves the centre without moving the picture. Flag 0x2 puts it on the last column and 0x1 on the
// first, 0x20 on the last row and 0x10 on the first, the higher flag winning; with neither it is
// the middle of that axis. Returns false and changes nothing when there is no mapping.
bool MGLSprite::RegulateCenter(uint32_t flags, double xOffset, double yOffset) {
  MGLAffine m;
  if (!GetMappingTransformation(&m)) return false;
  const MGLSize size = GetImageSize();
  const double w = size.w, h = size.h;
  // The image origin is taken off here because GetTransformation adds it back.
  const double cx = ((flags & 0x2) ? w - 1.0 : (flags & 0x1) ? 0.0 : w * 0.5) + xOffset - m_ptImageOrigin.x;
  const double cy = ((flags & 0x20) ? h - 1.0 : (flags & 0x10) ? 0.0 : h * 0.5) + yOffset - m_ptImageOrigin.y;
  SyncLock lock(this);
  // The destination moves by the mapped centre shift, which cancels the change in translation:
  // moving the centre from 0 to 99 at zoom 2 adds 198 to x.
  const double dx = cx - m_param.vCenter.x, dy = cy - m_param.vCenter.y;
  m_param.vDst.x += double(m.a11) * dx + double(m.a12) * dy;
  m_param.vDst.y += double(m.a21) * dx + double(m.a22) * dy;
  m_param.vCenter.x = cx;
  m_param.vCenter.y = cy;
  return true;
}

MGLSize MGLSprite::GetImageSize() {
  MGLImageInfo info;
  if (GetImageInfo(&info) != 0) return MGLSize();
  return MGLSize(info.width, info.height);
}

// Returns 1 without an image; callers here take any value but 0 as failure.
int32_t MGLSprite::GetImageInfo(MGLImageInfo* info) {
  MGLImageObject* image = GetAttachedImage();
  return image ? image->GetImageInfo(info) : 1;
}

// The three outputs are written only when the sprite has 3D settings.
bool MGLSprite::GetProjectionScreen(float screen[3], double* zScale, double* pixelAspect) {
  SyncLock lock(this);
  if (!m_pVirtual3D) return false;
  for (int i = 0; i < 3; ++i) screen[i] = m_pVirtual3D->vScreen[i];
  *zScale = m_pVirtual3D->zScale;
  *pixelAspect = m_pVirtual3D->pixelAspect;
  return true;
}

double MGLSprite::GetParallax() { return m_pVirtual3D ? m_pVirtual3D->xParallax : 0.0; }
// Without 3D settings the ratio is 1, while the two getters beside it fall back to 0.
double MGLSprite::GetParallaxFocusRatio() { return m_pVirtual3D ? m_pVirtual3D->zFocusRate : 1.0; }
double MGLSprite::GetParallaxScreenX() { return m_pVirtual3D ? m_pVirtual3D->xScreenDelta : 0.0; }

// Returns the first child hit in walk order and replaces the point with that child's local
// coordinates; on a miss the point keeps its value.
MGLSprite* MGLSprite::GetHitSpriteAt(MGLDoublePoint* point) {
  SyncLock lock(this);
  ChildWalk walk(this, false);
  while (MGLSprite* child = walk.Next()) {
    // A skipped child never reaches the modal test below, so a hidden modal child doesn't block
    // the others.
    if (!child->IsVisible() || child->GetParameter().nTransparency >= kInvisibleTransparency ||
        (child->GetUIFlag() & uiFlagHitTransparent))
      continue;
    MGLDoublePoint local = *point;
    child->GlobalToLocal(&local);
    if (child->IsHitSprite(local.x, local.y)) {
      *point = local;
      return child;
    }
    // A modal child that was missed ends the search, so children later in the walk can't be hit
    // past it.
    if (child->GetUIFlag() & uiFlagModalLast) return nullptr;
  }
  return nullptr;
}

// Tries the cheapest areas first: the clickable rectangle, the drawer, the image's pixel and then
// the children. It calls GetHitSpriteAt, which calls it again on each candidate child, so the test
// goes down the whole tree.
bool MGLSprite::IsHitSprite(double x, double y) {
  if ((m_nUIFlags & uiFlagHitTransparent) || !m_bVisible || m_param.nTransparency >= kInvisibleTransparency)
    return false;
  const MGLImageRect& c = m_rectClickable;
  // This rectangle holds a width and a height, not inclusive bounds, and an empty one is ignored.
  // The sum is made in double so that it can't overflow.
  if (c.w > 0 && c.h > 0 && x >= c.x && x < double(c.x) + c.w && y >= c.y && y < double(c.y) + c.h) return true;
  MGLImageObject* image = GetAttachedImage();
  if (MGLSpriteDrawer* drawer = GetDrawer())
    if (drawer->IsHitAt(image, x, y)) return true;
  if (image) {
    if (PixelHit(image, x, y)) return true;
    MGLImageInfo info;
    // A point outside the image ends the test, so children are reached only within its bounds; a
    // transparent pixel inside still lets them be tried.
    if (image->GetImageInfo(&info) == 0 && (x < 0 || y < 0 || x > info.width || y > info.height)) return false;
  }
  // Children are placed in this sprite's coordinates, so the local point is passed on as it is,
  // through a copy because a hit overwrites it.
  MGLDoublePoint p{x, y};
  return GetHitSpriteAt(&p) != nullptr;
}

}  // namespace MirelGL
