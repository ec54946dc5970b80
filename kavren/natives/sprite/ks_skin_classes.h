// "SkinManager" and "BasicFormParser": wrappers that own their engine
// object and forward each method to one landed operation.
//
// Rules:
//  - SkinManager's not-this text is "this が SkinManager ではありません";
//    BasicFormParser's is "this ポインタが null です" ("NullPointerException");
//  - borrowed images ("getImageAs") stay the manager's or parser's;
//    sprites from "createFormedPage" / "createFormedSprite" are owned by
//    the returned wrapper (of the class their script base name gives);
//  - a skin's style is read under the manager's lock, so a skin cleared or
//    reloaded on another thread never frees the element being read.
#pragma once
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSSkinManagerClass : public RGenericNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  void DefineMembers(KSContext* context) override;
  // The manager has two SObject bases: the cast goes through its record.
  bool AcceptsNativeObject(MSystem::SObject* object) override;
};

// The skin manager behind a script value, or null; raises nothing.
MirelGL::MGLSkinManager* SkinManagerOfValue(KSObject* value);

class KSBasicFormParserClass : public KSWrapperClassOf<MirelGL::MGLBasicFormParser> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLBasicFormParser>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;
};

// A new wrapper owning the sprite, of the class its script base name
// gives ("Sprite" without one); the sprite is deleted when none can be made.
KSObject* NewOwningSprite(KSContext* context, MirelGL::MGLSprite* sprite);

}  // namespace Kavren
