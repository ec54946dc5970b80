// The process-wide state of the audio players: their shared lock, and (in
// mgl_direct_sound_player.h) the output device.
//
// MGLAudioPlayer::m_pMutexAll is created by the graphics library's first
// start and deleted by its last close; null otherwise.
//
// MGLDirectSoundPlayer::m_idsound (the audio subsystem) and m_idsbPrimary
// (the device, which fixes the output format) are both null or both set;
// they change only under MSystem::g_csmutexGlobal. A failed set-up leaves
// both null: the library then runs without an output until a player asks.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "kolmo/mgl_sound_format.h"
#include "platform/audio_output.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class MGLAudioPlayer {
 public:
  static MSystem::SCriticalSection* m_pMutexAll;
};

}  // namespace MirelGL
