// "ButtonSprite" (push, check and radio buttons of up to eight statuses)
// with its nested "ButtonSprite.ButtonStyle" (the whole look as script
// members) and "ButtonSprite.Listener" (a script object that is the
// button's engine listener).
//
// Rules:
//  - image and colour lists handed to the engine always hold eight entries
//    (null images, colour 0 past a short script array): the engine reads
//    entry i for every status bit of the mask;
//  - the four "createSimple..." methods answer the integer 0 after a
//    completed creation, null after an argument error;
//  - script setters of fields the UI thread reads (sounds, repeat,
//    notifications, drag) run under the button's sync lock;
//  - the listener bridge follows the sprite bridges (ks_sprite_classes.h):
//    it notes every button it is attached to and, before it is freed,
//    detaches from each under that button's lock; each callback pins the
//    bridge and its machine, and a machine reset or stopped gets no call.
#pragma once
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "kavren/ks_generic_object.h"
#include "kavren/natives/ks_native_declarations.h"
#include "kavren/natives/ks_native_frame.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"

namespace Kavren {

class KSButtonSpriteClass : public KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteButton>> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSButtonSpriteClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLSpriteButton>>(cls, name, u"Sprite") {}
  void DefineMembers(KSContext* context) override;

  KS_NESTED_NATIVE_CLASS(ButtonStyleClass)
  KS_NESTED_NATIVE_CLASS(ListenerClass)

  // The bridge: script part first, engine listener second.
  class Listener : public KSGenericObject, public MirelGL::MGLSpriteButtonListener {
   public:
    Listener(KSClass* cls, KSVirtualMachine* machine);
    ~Listener() override;

    KS_DECLARE_BRIDGE_OBJECT_RECORD()

    KSObject* Clone(KSContext* context) override;
    KSObject* Duplicate(KSContext* context) override;

    bool OnButtonPushed(MirelGL::MGLSpriteButton* button, bool repeat) override;
    bool OnChangedButtonStatus(MirelGL::MGLSpriteButton* button) override;
    void OnBeginDrag(MirelGL::MGLSpriteButton* button, int32_t dx, int32_t dy) override;

    KSSpriteBridgeLinks& Links() { return m_links; }

   private:
    KSSpriteBridgeLinks m_links;
  };

  // Engine style to script object, and script object over the engine
  // style (faces and prohibition texts into the holders, eight each).
  static void WriteButtonStyle(KSContext* context, KSObject* style, const MirelGL::MGLSpriteButton::ButtonStyle& record);
  static void ReadButtonStyle(KSContext* context, MirelGL::MGLSpriteButton::ButtonStyle& record,
                              MSystem::SString faces[MirelGL::MGLSpriteButton::statusCount],
                              MSystem::SString prohibitions[MirelGL::MGLSpriteButton::statusCount], KSObject* style);
};

}  // namespace Kavren
