// S3DCanvasSerializer: the canvas item, a two-dimensional drawing surface
// of a scene. The canvas draws nothing of its own: its controllers that are
// ImageDrawers paint into it and take its mouse input, those that are
// ImageEffectors filter its frame-buffer image.
//
// Invariants:
// - Drawers are painted from the last controller to the first and offered
//   mouse input from the first to the last, so the first one is on top.
// - Both interfaces carry no data; a controller implementing one hands its
//   interface part out through its DynamicCast for the interface's class.
//
// The canvas item itself is not built yet; the interfaces are what the
// canvas controllers implement.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLDrawImageParamList;
class MGLImageObject;
class MGLPaintContextInterface;

class S3DCanvasSerializer {
 public:
  class ImageDrawer;
  class ImageEffector;
};

// Draws into a canvas and takes its mouse input; points are canvas pixels,
// a handler answers true when it consumed the event.
class S3DCanvasSerializer::ImageDrawer : public ZSLObject {
  ZSL_DECLARE_CLASS(ImageDrawer, ZSLObject)
 public:
  ~ImageDrawer() override = default;
  virtual void Draw(MGLDrawImageParamList& list) = 0;
  virtual bool HitTest(const MGLDoublePoint* point) = 0;
  virtual bool OnMouseMove(const S2DFloatVector* point) = 0;
  virtual void OnMouseLeave() = 0;
  virtual bool OnMouseWheel(S2DFloatVector point, float delta) = 0;
  virtual bool OnMouseButtonDown(S2DFloatVector point, int32_t button) = 0;
  virtual bool OnMouseButtonUp(S2DFloatVector point, int32_t button) = 0;
};

// Filters the canvas's buffer image: ApplyEffect answers the image holding
// the result (it may draw into work).
class S3DCanvasSerializer::ImageEffector : public ZSLObject {
  ZSL_DECLARE_CLASS(ImageEffector, ZSLObject)
 public:
  ~ImageEffector() override = default;
  virtual bool IsEffective() = 0;
  virtual MGLImageObject* ApplyEffect(MGLPaintContextInterface* context, MGLImageObject* work,
                                      MGLImageObject* source) = 0;
};

}  // namespace MirelGL
