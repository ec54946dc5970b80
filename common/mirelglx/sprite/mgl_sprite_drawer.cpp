/*
 * Draws a sprite's image unchanged and answers its size and its pixel hit test from the image's
 * own information record. The methods keep nothing between calls, so they can be called in any
 * order.
 */
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

#include <cmath>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteDrawer, "MirelGL::MGLSpriteDrawer")

namespace {
constexpr uint8_t kAlphaHit = 0x80;
}  // namespace

MGLObject* MGLSpriteDrawer::Duplicate() { return new MGLSpriteDrawer; }

void MGLSpriteDrawer::OnAttach(MGLSprite*) {}

void MGLSpriteDrawer::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) {
  if (image && context) context->DrawImage(param, image, nullptr);
}

bool MGLSpriteDrawer::GetImageRect(MGLImageRect* rect, MGLImageObject* image) {
  if (!image) return false;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return false;
  *rect = MGLImageRect(0, 0, info.width, info.height);
  return true;
}

bool MGLSpriteDrawer::IsHitAt(MGLImageObject* image, double x, double y) {
  // Truncation turns x = -0.5 into -0.0, which still passes the test below and hits column 0,
  // while -1.0 misses.
  const double tx = std::trunc(x), ty = std::trunc(y);
  if (!image || !(tx >= 0.0) || !(ty >= 0.0)) return false;  // NaN misses too
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return false;
  // Compared as doubles before the casts below, so a coordinate too large for int32_t is not
  // converted.
  if (tx >= info.width || ty >= info.height) return false;
  const bool alpha = (info.format & formatFlagAlpha) && info.depth == 32;
  const bool clipping = (info.format & formatFlagClipping) && info.depth == 8;
  if (!alpha && !clipping) return true;

  // Just this one pixel is locked, so its bytes are read from offset 0. A lock that succeeded must
  // be undone before returning.
  const MGLImageRect pixel(static_cast<int32_t>(tx), static_cast<int32_t>(ty), 1, 1);
  MGLImageInfo locked;
  auto* bytes = static_cast<const uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockRead, &pixel));
  if (!bytes) return true;
  const bool hit = alpha ? bytes[3] >= kAlphaHit : bytes[0] != static_cast<uint8_t>(info.colorClip);
  image->UnlockBuffer(MGLImageObject::lockRead);
  return hit;
}

}  // namespace MirelGL
