// The process-wide state of the audio players: their shared lock and the
// output device whose format the mixer runs at.
//
// MGLAudioPlayer::m_pMutexAll is created by the graphics library's first
// start and deleted by its last close; null otherwise.
//
// MGLDirectSoundPlayer::m_idsound (the audio subsystem) and m_idsbPrimary
// (the primary output, which fixes the format) are both null or both set;
// they change only under MSystem::g_csmutexGlobal. A failed set-up leaves
// both null: the library then runs without a set output format.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"
#include "platform/audio_output.h"
#include "system/s_critical_section.h"

namespace MirelGL {

class MGLAudioPlayer {
 public:
  static MSystem::SCriticalSection* m_pMutexAll;
};

class MGLDirectSoundPlayer {
 public:
  static platform::AudioOutputSystem* m_idsound;
  static platform::AudioOutputDevice* m_idsbPrimary;

  // Opens the output when there is none yet, then sets its format to linear
  // PCM at format's rate, channels and bits (format.format is ignored).
  // 0, or 1 when no output could be had in that format.
  static int32_t SetPrimaryFormat(const MGLSoundFormat& format);
  // Releases the primary output, then the subsystem; both become null.
  static void ReleasePrimary();
};

}  // namespace MirelGL
