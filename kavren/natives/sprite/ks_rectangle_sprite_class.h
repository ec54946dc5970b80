// "RectangleSprite" (a "Sprite" filled with one colour) and its nested
// structure "RectangleSprite.RectStyle" {Size size, int color}, 12 bytes,
// the layout of the engine's style.
//
// Rules: the setters change the style (and the drawer the engine makes for
// it) under the sprite's sync lock, which painting takes; a style argument
// offering fewer than 12 bytes changes nothing.
#pragma once
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSRectangleSpriteClass : public KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteRectangle>> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSRectangleSpriteClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteRectangle>>(cls, name, u"Sprite") {}
  void DefineMembers(KSContext* context) override;

  KS_NATIVE_CLASS(RectStyleClass, KSStructuredPointerClass)
};

}  // namespace Kavren
