// RectangleSprite: a sprite filling (0, 0)-(width, height) with one
// colour. The size comes back as a copy (writing through it leaves the
// sprite), the colour zero-extended; any size and colour are taken.
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::MGLSpriteRectangle;

void Quillon4_RectangleSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteRectangle>(arguments);
}

void Quillon4_RectangleSprite_setRectangleSize(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteRectangle>(arguments);
  if (!sprite) return;
  const int32_t width = arguments.NextInt32();
  sprite->SetRectangleSize(width, arguments.NextInt32());
}

void Quillon4_RectangleSprite_getRectangleSize(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteRectangle>(arguments);
  if (!sprite) return;
  const MGLSpriteRectangle::RectStyle& style = sprite->GetRectStyle();
  const int32_t size[2] = {style.width, style.height};
  ReturnCopy(context, size, sizeof size);
}

void Quillon4_RectangleSprite_setRectangleColor(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteRectangle>(arguments);
  if (sprite) sprite->SetRectangleColor(uint32_t(arguments.NextInt32()));
}

void Quillon4_RectangleSprite_getRectangleColor(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteRectangle>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetRectStyle().color);
}

}  // namespace Vantor::Binding
