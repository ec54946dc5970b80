#include "common/mirelgl/media/mgl_audio_player.h"

namespace MirelGL {

MSystem::SCriticalSection* MGLAudioPlayer::m_pMutexAll = nullptr;

}  // namespace MirelGL
