// "TextSprite" (a "Sprite" showing one laid-out text) and its nested
// "TextSprite.TextStyle", the one script form of the engine's text
// parameter: the button and message sprites, the skin manager and the
// key listener convert through WriteTextStyle / ReadTextStyle.
//
// Rules:
//  - a TextStyle is a plain object (kind 14) holding "boxAlign" and three
//    member objects "font", "context", "decoration" (ks_lettering_classes.h
//    gives their conversions);
//  - engine to script writes every member it finds (boxAlign and colours
//    unsigned, the shadow offset signed); a missing member is skipped;
//  - script to engine reads over the caller's parameter: whatever the
//    object lacks keeps the parameter's value; texts go to the caller's two
//    holders, which it keeps while the parameter is used;
//  - nothing raises: member access errors are dropped.
#pragma once
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSTextSpriteClass : public KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteText>> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSTextSpriteClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteText>>(cls, name, u"Sprite") {}
  void DefineMembers(KSContext* context) override;

  class TextStyleClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    TextStyleClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };

  static void WriteTextStyle(KSObject* style, KSContext* context, const MirelGL::MGLSpriteText::TextParameter& param);
  static void ReadTextStyle(MirelGL::MGLSpriteText::TextParameter& param, KSContext* context, MSystem::SString& face,
                            MSystem::SString& prohibition, KSObject* style);
  // A new "TextSprite.TextStyle" holding param (one reference), or null.
  static KSObject* NewTextStyle(KSContext* context, const MirelGL::MGLSpriteText::TextParameter& param);
};

// The text parameter a fresh engine record starts from: size 16, face
// "Default", body colour 0xFFFFFFFF, the rest zero or the context defaults.
MirelGL::MGLSpriteText::TextParameter DefaultTextParameter();

}  // namespace Kavren
