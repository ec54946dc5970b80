// "AudioPlayer" over the engine's MGLAudioPlayer: open and create, play,
// loop, volumes, fades and the player's volume-line mask; the process-wide
// line volumes through the two static functions of the class object. A
// player made over a script file keeps that file object as an attachment
// while it lives.
#pragma once
#include "kavren/natives/ks_native_frame.h"

namespace MirelGL {
class MGLAudioPlayer;
}

namespace Kavren {

class KSAudioPlayerClass : public RGenericNativeObjectClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;
};

}  // namespace Kavren
