// "SoundPlayer" over the engine's MGLSoundPlayer, with its nested
// "SoundPlayer.Format" (the sound format record and its conversions) and
// "SoundPlayer.Listener" (a script object that is the engine's stream
// listener).
//
// Lifetime of a listener: the SoundPlayer wrapper keeps the listener set
// last as one attachment; the engine player points at it without a
// reference. The engine's SetListener returns only after a stream request
// in progress has ended, so the attachment is dropped after the engine has
// let go of the old listener, and a dropped listener is never called. Each
// request pins the listener (one script reference) and its machine (the
// callback gate) for the call; a machine in abort answers at once.
#pragma once
#include <atomic>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "kavren/natives/ks_native_declarations.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSVirtualMachine;

class KSSoundPlayerClass : public KSWrapperClassOf<MirelGL::MGLSoundPlayerInterface> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLSoundPlayerInterface>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;

  KS_NESTED_NATIVE_CLASS(FormatClass)
  KS_NESTED_NATIVE_CLASS(ListenerClass)

  // A listener object: its "onStream" (of the script class derived from
  // SoundPlayer.Listener) answers the engine's stream requests, each in a
  // temporary context on the machine the object was made on.
  class Listener : public KSGenericObject, public MirelGL::MGLSoundPlayerListener {
   public:
    Listener(KSClass* cls, KSVirtualMachine* machine);

    KS_DECLARE_BRIDGE_OBJECT_RECORD()

    KSObject* Clone(KSContext* context) override;
    KSObject* Duplicate(KSContext* context) override;

    // Calls "onStream" with a borrowing SoundPlayer wrapper of the player;
    // an exception stays in the call's context. Always 0.
    int32_t OnStream(MirelGL::MGLSoundPlayerInterface* player) override;

    KSVirtualMachine* GetMachine() const { return m_pMachine; }

   private:
    KSVirtualMachine* m_pMachine;  // not counted: the machine outlives its objects
  };
};

// The listener class record, handed to KSNativeObject at installation.
const ZSLRuntimeClass* SoundPlayerListenerRecord();

}  // namespace Kavren
