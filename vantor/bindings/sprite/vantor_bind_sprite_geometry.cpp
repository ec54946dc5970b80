// Sprite: position, centre, zoom, rotation, transparency, the filter
// parameters, the rectangle, point conversions and the virtual-3D record.
//
// The alias getters are live views over the sprite's own doubles (see
// vantor_bind_sprite.cpp); the setters go through the engine, which
// compares, locks and repaints. Pointer arguments shorter than stated raise
// NullPointerException before anything changes.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"
#include "vantor/bindings/vantor_live_view.h"

namespace Vantor::Binding::SpriteBody {

using MirelGL::MGLDoublePoint;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kVectorBytes = 24;
constexpr int64_t kPairBytes = 16;

S3DVector VectorAt(const uint8_t* block) {
  double values[3];
  std::memcpy(values, block, sizeof values);
  return S3DVector{values[0], values[1], values[2]};
}

// getPosition and the like: a view of bytes at memory owned as the
// receiver's reference says; null for no memory.
void ReturnSpriteView(LContext& context, const Resolved<Self>& sprite, void* memory, int64_t bytes) {
  if (!memory) return ReturnNull(context);
  ReturnLiveView(context, memory, bytes, OwnerOf(sprite));
}

// Conversions of a 16-byte point in place; unchanged when they fail.
bool ConvertPoint(Self& sprite, uint8_t* block, bool (MGLSprite::*convert)(MGLDoublePoint*)) {
  MGLDoublePoint point;
  std::memcpy(static_cast<void*>(&point), block, kPairBytes);
  const bool converted = (sprite.*convert)(&point);
  if (converted) std::memcpy(block, &point, kPairBytes);
  return converted;
}

}  // namespace

void getPosition(LContext& context, const Resolved<Self>& sprite) {
  ReturnSpriteView(context, sprite, &sprite->GetParameterBlock()->vDst, kVectorBytes);
}
void getCenterPosition(LContext& context, const Resolved<Self>& sprite) {
  ReturnSpriteView(context, sprite, &sprite->GetParameterBlock()->vCenter, kPairBytes);
}
void getZoom(LContext& context, const Resolved<Self>& sprite) {
  ReturnSpriteView(context, sprite, &sprite->GetParameterBlock()->vZoom, kPairBytes);
}
void getImageCenter(LContext& context, const Resolved<Self>& sprite) {
  ReturnSpriteView(context, sprite, sprite->GetImageCenterBlock(), kPairBytes);
}
// Null until a virtual-3D setter made the record.
void getVirtual3DParam(LContext& context, const Resolved<Self>& sprite) {
  ReturnSpriteView(context, sprite, sprite->GetVirtual3DBlock(), kVirtual3DBytes);
}

void getPosition2D(LContext& context, Self& sprite) {
  const MirelGL::S2DVector position = sprite.GetPosition2D();
  const double values[2] = {position.x, position.y};
  ReturnCopy(context, values, kPairBytes);
}

double getRotation(LContext&, Self& sprite) { return sprite.GetRotation(); }
int64_t getTransparency(LContext&, Self& sprite) { return uint32_t(sprite.GetTransparency()); }
int64_t getFilterParameter(LContext&, Self& sprite) { return sprite.GetFilterParameter(); }
int64_t getFilter2Parameter(LContext&, Self& sprite) { return sprite.GetFilter2Parameter(); }

void setPosition(LContext&, Self& sprite, double x, double y) { sprite.SetPosition(x, y); }
void setCenterPosition(LContext&, Self& sprite, double x, double y) { sprite.SetCenterPosition(x, y); }
void setZoom(LContext&, Self& sprite, double x, double y) { sprite.SetZoom(x, y); }
void setPosition3D(LContext&, Self& sprite, double x, double y, double z) { sprite.SetPosition3D(x, y, z); }

// Reads its own argument: declared as a native array, which no opening
// reads; a missing or short one raises as a Pointer's would.
void setPosition3D_1(LContext& context, Self& sprite, LNativeArguments& arguments) {
  const uint8_t* block = arguments.NextPointer(kVectorBytes);
  if (!block) return ThrowNull(context);
  sprite.SetPosition3D(VectorAt(block));
}

void setRotation(LContext&, Self& sprite, double degrees) { sprite.SetRotation(degrees); }
void setTransparency(LContext&, Self& sprite, int32_t value) { sprite.SetTransparency(value); }
void setFilterParameter(LContext&, Self& sprite, int32_t value) { sprite.SetFilterParameter(value); }
void setFilter2Parameter(LContext&, Self& sprite, int32_t value) { sprite.SetFilter2Parameter(value); }

bool getRectangle(LContext&, Self& sprite, uint8_t* block) {
  MGLImageRect rect(0, 0, -1, -1);
  const bool has = sprite.GetRectangle(&rect);
  if (has) WriteScriptRect(block, rect);
  return has;
}

bool localToGlobal(LContext&, Self& sprite, uint8_t* block) {
  return ConvertPoint(sprite, block, &MGLSprite::LocalToGlobal);
}
bool globalToLocal(LContext&, Self& sprite, uint8_t* block) {
  return ConvertPoint(sprite, block, &MGLSprite::GlobalToLocal);
}

void setProjectionScreen(LContext&, Self& sprite, uint8_t* block, double zScale, double aspect) {
  float screen[3];
  std::memcpy(screen, block, sizeof screen);
  sprite.SetProjectionScreen(screen, zScale, aspect);
}

bool getProjectionScreen(LContext&, Self& sprite, uint8_t* screenOut, uint8_t* zScaleOut, uint8_t* aspectOut) {
  float screen[3];
  double zScale = 0.0, aspect = 0.0;
  const bool has = sprite.GetProjectionScreen(screen, &zScale, &aspect);
  if (has) {
    std::memcpy(screenOut, screen, sizeof screen);
    std::memcpy(zScaleOut, &zScale, 8);
    std::memcpy(aspectOut, &aspect, 8);
  }
  return has;
}

void setParallax(LContext&, Self& sprite, double parallax, double ratio, double x) {
  sprite.SetParallax(parallax, ratio, x);
}

// 0.0, 1.0 and 0.0 without a record.
double getParallax(LContext&, Self& sprite) { return sprite.GetParallax(); }
double getParallaxFocusRatio(LContext&, Self& sprite) { return sprite.GetParallaxFocusRatio(); }
double getParallaxScreenX(LContext&, Self& sprite) { return sprite.GetParallaxScreenX(); }

void setVirtualCamera(LContext&, Self& sprite, uint8_t* eye, uint8_t* target) {
  sprite.SetVirtualCamera(VectorAt(eye), VectorAt(target));
}

}  // namespace Vantor::Binding::SpriteBody
