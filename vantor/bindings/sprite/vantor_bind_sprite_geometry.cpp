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

namespace Vantor::Binding {

using MirelGL::MGLDoublePoint;
using MirelGL::MGLImageRect;
using MirelGL::MGLSprite;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kVectorBytes = 24;
constexpr int64_t kPairBytes = 16;
constexpr int64_t kScreenBytes = 12;

S3DVector VectorAt(const uint8_t* block) {
  double values[3];
  std::memcpy(values, block, sizeof values);
  return S3DVector{values[0], values[1], values[2]};
}

// getPosition and the like: a view of bytes at address owned as the
// receiver's reference says.
template <class Address>
void ReturnSpriteView(LContext& context, int64_t bytes, Address address) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  void* memory = address(*sprite);
  if (!memory) {
    ReturnNull(context);
    return;
  }
  ReturnLiveView(context, memory, bytes, OwnerOf(sprite));
}

// Setters of two doubles.
void SetPair(LContext& context, void (MGLSprite::*set)(double, double)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const double x = arguments.NextDouble();
  (sprite.object->*set)(x, arguments.NextDouble());
}

// Setters of one int.
void SetWord(LContext& context, void (MGLSprite::*set)(int32_t)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) (sprite.object->*set)(arguments.NextInt32());
}

// Conversions of a 16-byte point in place; unchanged when they fail.
void ConvertPoint(LContext& context, bool (MGLSprite::*convert)(MGLDoublePoint*)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  uint8_t* block = arguments.NextPointer(kPairBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  MGLDoublePoint point;
  std::memcpy(static_cast<void*>(&point), block, kPairBytes);
  const bool converted = (sprite.object->*convert)(&point);
  if (converted) std::memcpy(block, &point, kPairBytes);
  ReturnBoolean(context, converted);
}

// The parallax getters (0.0, 1.0, 0.0 without a record).
void ReturnParallax(LContext& context, double (MGLSprite::*get)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnDouble(context, (sprite.object->*get)());
}

}  // namespace

void Quillon4_Sprite_getPosition(LContext& context) {
  ReturnSpriteView(context, kVectorBytes, [](MGLSprite& s) { return &s.GetParameterBlock()->vDst; });
}
void Quillon4_Sprite_getCenterPosition(LContext& context) {
  ReturnSpriteView(context, kPairBytes, [](MGLSprite& s) { return &s.GetParameterBlock()->vCenter; });
}
void Quillon4_Sprite_getZoom(LContext& context) {
  ReturnSpriteView(context, kPairBytes, [](MGLSprite& s) { return &s.GetParameterBlock()->vZoom; });
}
void Quillon4_Sprite_getImageCenter(LContext& context) {
  ReturnSpriteView(context, kPairBytes, [](MGLSprite& s) { return s.GetImageCenterBlock(); });
}
// Null until a virtual-3D setter made the record.
void Quillon4_Sprite_getVirtual3DParam(LContext& context) {
  ReturnSpriteView(context, kVirtual3DBytes, [](MGLSprite& s) { return s.GetVirtual3DBlock(); });
}

void Quillon4_Sprite_getPosition2D(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const MirelGL::S2DVector position = sprite->GetPosition2D();
  const double values[2] = {position.x, position.y};
  ReturnCopy(context, values, kPairBytes);
}

void Quillon4_Sprite_getRotation(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnDouble(context, sprite->GetRotation());
}

void Quillon4_Sprite_getTransparency(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnInteger(context, uint32_t(sprite->GetTransparency()));
}

void Quillon4_Sprite_getFilterParameter(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetFilterParameter());
}

void Quillon4_Sprite_getFilter2Parameter(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetFilter2Parameter());
}

void Quillon4_Sprite_setPosition(LContext& context) { SetPair(context, &MGLSprite::SetPosition); }
void Quillon4_Sprite_setCenterPosition(LContext& context) { SetPair(context, &MGLSprite::SetCenterPosition); }
void Quillon4_Sprite_setZoom(LContext& context) { SetPair(context, &MGLSprite::SetZoom); }

void Quillon4_Sprite_setPosition3D(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const double x = arguments.NextDouble();
  const double y = arguments.NextDouble();
  sprite->SetPosition3D(x, y, arguments.NextDouble());
}

void Quillon4_Sprite_setPosition3D_1(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const uint8_t* block = arguments.NextPointer(kVectorBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  sprite->SetPosition3D(VectorAt(block));
}

void Quillon4_Sprite_setRotation(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->SetRotation(arguments.NextDouble());
}

void Quillon4_Sprite_setTransparency(LContext& context) { SetWord(context, &MGLSprite::SetTransparency); }
void Quillon4_Sprite_setFilterParameter(LContext& context) { SetWord(context, &MGLSprite::SetFilterParameter); }
void Quillon4_Sprite_setFilter2Parameter(LContext& context) { SetWord(context, &MGLSprite::SetFilter2Parameter); }

void Quillon4_Sprite_getRectangle(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  uint8_t* block = arguments.NextPointer(kScriptRectBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  MGLImageRect rect(0, 0, -1, -1);
  const bool has = sprite->GetRectangle(&rect);
  if (has) WriteScriptRect(block, rect);
  ReturnBoolean(context, has);
}

void Quillon4_Sprite_localToGlobal(LContext& context) { ConvertPoint(context, &MGLSprite::LocalToGlobal); }
void Quillon4_Sprite_globalToLocal(LContext& context) { ConvertPoint(context, &MGLSprite::GlobalToLocal); }

void Quillon4_Sprite_setProjectionScreen(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const uint8_t* block = arguments.NextPointer(kScreenBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  float screen[3];
  std::memcpy(screen, block, sizeof screen);
  const double zScale = arguments.NextDouble();
  sprite->SetProjectionScreen(screen, zScale, arguments.NextDouble());
}

void Quillon4_Sprite_getProjectionScreen(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  uint8_t* screenOut = arguments.NextPointer(kScreenBytes);
  uint8_t* zScaleOut = arguments.NextPointer(8);
  uint8_t* aspectOut = arguments.NextPointer(8);
  if (!screenOut || !zScaleOut || !aspectOut) {
    ThrowNull(context);
    return;
  }
  float screen[3];
  double zScale = 0.0, aspect = 0.0;
  const bool has = sprite->GetProjectionScreen(screen, &zScale, &aspect);
  if (has) {
    std::memcpy(screenOut, screen, sizeof screen);
    std::memcpy(zScaleOut, &zScale, 8);
    std::memcpy(aspectOut, &aspect, 8);
  }
  ReturnBoolean(context, has);
}

void Quillon4_Sprite_setParallax(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const double parallax = arguments.NextDouble();
  const double ratio = arguments.NextDouble();
  sprite->SetParallax(parallax, ratio, arguments.NextDouble());
}

void Quillon4_Sprite_getParallax(LContext& context) { ReturnParallax(context, &MGLSprite::GetParallax); }
void Quillon4_Sprite_getParallaxFocusRatio(LContext& context) {
  ReturnParallax(context, &MGLSprite::GetParallaxFocusRatio);
}
void Quillon4_Sprite_getParallaxScreenX(LContext& context) { ReturnParallax(context, &MGLSprite::GetParallaxScreenX); }

void Quillon4_Sprite_setVirtualCamera(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const uint8_t* eye = arguments.NextPointer(kVectorBytes);
  const uint8_t* target = arguments.NextPointer(kVectorBytes);
  if (!eye || !target) {
    ThrowNull(context);
    return;
  }
  sprite->SetVirtualCamera(VectorAt(eye), VectorAt(target));
}

}  // namespace Vantor::Binding
