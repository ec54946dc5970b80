/*
 * Builds the two-channel volume calls on the array forms and keeps the listener pointer that
 * derived players share.
 */
#include "common/mirelgl/media/mgl_sound_player_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioPlayerInterface, "MirelGL::MGLAudioPlayerInterface")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundPlayerInterface, "MirelGL::MGLSoundPlayerInterface")
MGL_IMPLEMENT_INTERFACE(MGLSoundPlayerListener, "MirelGL::MGLSoundPlayerListener")

int32_t MGLAudioPlayerInterface::SetVolume(float left, float right) {
  const float volumes[2] = {left, right};
  return SetVolume(volumes, 2);
}

int32_t MGLAudioPlayerInterface::GetVolume(float& left, float& right) {
  // A player that answers 0 but fills only the first entry leaves right at 1.0.
  float volumes[2] = {1.0f, 1.0f};
  int32_t result = GetVolume(volumes, 2);
  if (result == 0) {
    left = volumes[0];
    right = volumes[1];
  }
  return result;
}

// An override calls this form to keep m_pListener current, as MGLSoundPlayer does.
MGLSoundPlayerListener* MGLSoundPlayerInterface::SetListener(MGLSoundPlayerListener* listener) {
  MGLSoundPlayerListener* previous = m_pListener;
  m_pListener = listener;
  return previous;
}

}  // namespace MirelGL
