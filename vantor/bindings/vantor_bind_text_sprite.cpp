// TextSprite: a text sprite and its style as a TextStyle structure.
//
// Every method resolves the receiver to an MGLSpriteText (else
// NullPointerException, nothing called). setTextStyle starts from a new
// text parameter, so a structure without lettering or decoration resets
// them and one without prohibition clears it; the sprite copies the texts
// and colours it keeps before the holders go (the engine's setter locks
// itself, so the opening takes no lock; the structure is read by hand: it
// is no engine object). getTextStyle copies the style out under the
// sprite's lock and writes the copy after it.
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"

#include "openings/quillon4_TextSprite.h"

namespace Vantor::Binding::TextSpriteBody {

namespace {
constexpr const char16_t* kTextStylePath = u"Quillon4.TextSprite.TextStyle";
}  // namespace

void setTextStyle(LContext& context, Self& sprite, LNativeArguments& arguments) {
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) {
    ThrowNull(context);
    return;
  }
  Self::TextParameter style;
  LStyleHolders holders;
  ReadTextStyle(*structure, style, holders);
  sprite.SetTextParameter(style);
}

void getTextStyle(LContext& context, Self& sprite) {
  // Copied under the sprite's lock: another thread may be replacing the
  // texts the sprite's record points at.
  Self::TextParameter style;
  LStyleHolders holders;
  {
    MirelGL::MGLSprite::SyncLock lock(&sprite);
    style = sprite.GetTextParameter();
    HoldTextStyle(style, holders);
  }
  ReturnStructure(context, kTextStylePath, [&](LObject& structure) { WriteTextStyle(structure, style); });
}

}  // namespace Vantor::Binding::TextSpriteBody

namespace Vantor::Binding {

void Quillon4_TextSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSpriteText>(arguments);
}

}  // namespace Vantor::Binding
