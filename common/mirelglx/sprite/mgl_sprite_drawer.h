// MGLSpriteDrawer: a drawing strategy one sprite owns. With a drawer
// attached, the sprite hands it the drawing of its image, the size of its
// image area and its pixel hit test. Filters and the rectangle sprite's
// drawer derive from it. A drawer stores nothing when saved.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_object.h"

namespace MirelGL {

class MGLImageObject;
class MGLPaintContextInterface;
class MGLSprite;

class MGLSpriteDrawer : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSpriteDrawer, MGLObject)
 public:
  // A new plain drawer; null when the heap fails.
  MGLObject* Duplicate() override;

  // Told the sprite it has just been attached to; the base does nothing.
  virtual void OnAttach(MGLSprite* sprite);
  // Draws the image with the sprite's paint parameters and no source
  // rectangle; nothing for a null image.
  virtual void Draw(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image);
  // {0, 0, width, height} of the image; false (rect untouched) for a null
  // image or when its information cannot be had.
  virtual bool GetImageRect(MGLImageRect* rect, MGLImageObject* image);
  // Whether the point (image pixels, truncated toward zero) hits: outside
  // the image never; a 32-bit image with alpha where alpha >= 0x80; an
  // 8-bit clipping image where the pixel is not the clip colour; any other
  // image everywhere, and also when its pixel cannot be locked.
  virtual bool IsHitAt(MGLImageObject* image, double x, double y);
};

}  // namespace MirelGL
