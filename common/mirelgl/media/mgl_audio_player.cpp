#include "common/mirelgl/media/mgl_audio_player.h"

namespace MirelGL {

MSystem::SCriticalSection* MGLAudioPlayer::m_pMutexAll = nullptr;
platform::AudioOutputSystem* MGLDirectSoundPlayer::m_idsound = nullptr;
platform::AudioOutputDevice* MGLDirectSoundPlayer::m_idsbPrimary = nullptr;

int32_t MGLDirectSoundPlayer::SetPrimaryFormat(const MGLSoundFormat& format) {
  if (format.frequency == 0 || format.channels == 0 || format.channels > UINT16_MAX ||
      format.bitsPerSample > UINT16_MAX)
    return 1;
  const platform::AudioOutputFormat wanted{format.frequency, static_cast<uint16_t>(format.channels),
                                           static_cast<uint16_t>(format.bitsPerSample)};
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (m_idsbPrimary) return platform::SetAudioOutputFormat(m_idsbPrimary, wanted) ? 0 : 1;
  if (!m_idsound) m_idsound = platform::OpenAudioOutputSystem();
  if (!m_idsound) return 1;
  m_idsbPrimary = platform::OpenAudioOutputDevice(m_idsound, wanted);
  if (m_idsbPrimary) return 0;
  // Without a primary output the subsystem is of no use: both stay unset.
  platform::CloseAudioOutputSystem(m_idsound);
  m_idsound = nullptr;
  return 1;
}

void MGLDirectSoundPlayer::ReleasePrimary() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  platform::CloseAudioOutputDevice(m_idsbPrimary);
  m_idsbPrimary = nullptr;
  platform::CloseAudioOutputSystem(m_idsound);
  m_idsound = nullptr;
}

}  // namespace MirelGL
