// "MessageSprite" (a "Sprite" that lays tagged text out and reveals it
// character by character) and its nested "MessageSprite.ViewActionStyle"
// (the reveal animation as plain members).
//
// Rules: the style setters read over fresh engine records (what a style
// object lacks takes the record's defaults, vZoom (1, 1)); the engine
// setters copy every text and take the sprite's lock; the attached skin is
// borrowed ("getAttachedSkin" gives a wrapper that does not own it).
#pragma once
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSMessageSpriteClass : public KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteMessage>> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSMessageSpriteClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteMessage>>(cls, name, u"Sprite") {}
  void DefineMembers(KSContext* context) override;

  class ViewActionStyleClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    ViewActionStyleClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };

  static void WriteViewActionStyle(KSContext* context, KSObject* style,
                                   const MirelGL::MGLSpriteMessage::ViewActionStyle& action);
  static void ReadViewActionStyle(MirelGL::MGLSpriteMessage::ViewActionStyle& action, KSContext* context,
                                  KSObject* style);
};

}  // namespace Kavren
