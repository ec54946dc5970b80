// "Window" (the interface of every script object whose engine object is a
// window) and "WindowSprite" (the root sprite of a window, a "Sprite" that
// implements "Window"), with the nested "WindowSprite.UpdateParameter"
// structure and "WindowSprite.Stereo3D" holder of method identifiers.
//
// Rules of the window sprite natives:
//  - `this` must wrap an engine object that is a window sprite; otherwise
//    "this が WindowSprite ではありません" and no value;
//  - structure arguments are copied into local records and copied back
//    after the window call (no address outlives the call); one that offers
//    fewer bytes than its record answers false without calling the window;
//  - posted Runnables run through a procedure that holds their machine and
//    the Runnable and frees itself when it ends; it calls nothing once the
//    machine was reset or stopped;
//  - "lock"/"unlock"/"testLocked" use the window sprite's own sync lock;
//    "unlock" never releases a level the calling thread does not hold.
#pragma once
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSWindowClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSClass::KSClass;
  void DefineMembers(KSContext* context) override;
};

class KSWindowSpriteClass : public RGenericNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  // Base "Sprite", interface "Window", then the members.
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;

  KS_NATIVE_CLASS(UpdateParameterClass, KSStructuredPointerClass)
  class Stereo3DClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    Stereo3DClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
};

// The integer constants of "WindowSprite", in declaration order.
const KSNativeConstant* WindowSpriteConstantRows(size_t& count);

// The window sprite behind a script value, or null; raises nothing.
MirelGL::MGLWindowSprite* WindowSpriteOfValue(KSObject* value);

}  // namespace Kavren
