// RectangleSprite: a sprite filling (0, 0)-(width, height) with one
// colour. The size comes back as a copy (writing through it leaves the
// sprite), the colour zero-extended; any size and colour are taken.
// Every method runs under the sprite's sync lock (the generated opening's,
// as the Kavren rectangle natives take it), so a tree walk drawing the
// sprite never sees a size or colour half written.
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_RectangleSprite.h"

namespace Vantor::Binding::RectangleSpriteBody {

void setRectangleSize(LContext&, Self& sprite, int32_t width, int32_t height) {
  sprite.SetRectangleSize(width, height);
}

void getRectangleSize(LContext& context, Self& sprite) {
  const Self::RectStyle& style = sprite.GetRectStyle();
  const int32_t size[2] = {style.width, style.height};
  ReturnCopy(context, size, sizeof size);
}

void setRectangleColor(LContext&, Self& sprite, int32_t color) { sprite.SetRectangleColor(uint32_t(color)); }

int64_t getRectangleColor(LContext&, Self& sprite) { return sprite.GetRectStyle().color; }

}  // namespace Vantor::Binding::RectangleSpriteBody

namespace Vantor::Binding {

void Quillon4_RectangleSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSpriteRectangle>(arguments);
}

}  // namespace Vantor::Binding
