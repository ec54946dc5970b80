// TextSprite: a text sprite and its style as a TextStyle structure.
//
// Every method resolves the receiver to an MGLSpriteText (else
// NullPointerException, nothing called). setTextStyle starts from a new
// text parameter, so a structure without lettering or decoration resets
// them and one without prohibition clears it; the sprite copies the texts
// and colours it keeps before the holders go. getTextStyle copies the
// style out under the sprite's lock and writes the copy.
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace Vantor::Binding {

using MirelGL::MGLSpriteText;

namespace {
constexpr const char16_t* kTextStylePath = u"Quillon4.TextSprite.TextStyle";
}  // namespace

void Quillon4_TextSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteText>(arguments);
}

void Quillon4_TextSprite_setTextStyle(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteText>(arguments);
  if (!sprite) return;
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) {
    ThrowNull(context);
    return;
  }
  MGLSpriteText::TextParameter style;
  LStyleHolders holders;
  ReadTextStyle(*structure, style, holders);
  sprite->SetTextParameter(style);
}

void Quillon4_TextSprite_getTextStyle(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSpriteText>(arguments);
  if (!sprite) return;
  // Copied under the sprite's lock: another thread may be replacing the
  // texts the sprite's record points at.
  MGLSpriteText::TextParameter style;
  LStyleHolders holders;
  {
    LSpriteStyleLock lock(sprite.object);
    style = sprite->GetTextParameter();
    HoldTextStyle(style, holders);
  }
  ReturnStructure(context, kTextStylePath, [&](LObject& structure) { WriteTextStyle(structure, style); });
}

}  // namespace Vantor::Binding
