/*
 * Passes player calls on to one output object, made by the first Open unless AttachOutput supplied
 * it earlier. Close leaves that object attached, so a later Open uses it again. While there is no
 * output, commands fail with 1, but Close succeeds with 0, Write accepts 0 bytes, and IsPlaying,
 * IsPaused and the position answer false or 0. A listener set this early waits in the inherited
 * field until Open hands it over.
 */
#include "common/mirelgl/media/mgl_sound_player.h"

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "system/s_critical_section.h"

namespace MirelGL {

// Kind tests the front end cannot answer itself go to its output.
ZSLRuntimeClass MGLSoundPlayer::m_RuntimeClass = {"MirelGL::MGLSoundPlayer", &MGLSoundPlayerInterface::m_RuntimeClass,
                                                  nullptr};
const ZSLRuntimeClass* MGLSoundPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSoundPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The front end's own classes are tried first, then the output's, so true does not mean this
// object has the type; DynamicCast gives the matching pointer. Comparing with this stops endless
// recursion when a player is its own output.
bool MGLSoundPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return true;
  return m_pOutput && m_pOutput != this && m_pOutput->IsKindOf(rc);
}
ZSLObject* MGLSoundPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return m_pOutput && m_pOutput != this ? m_pOutput->DynamicCast(rc) : nullptr;
}

MGLSoundPlayer::PlayerCreator MGLSoundPlayer::m_pfnCreator = nullptr;
void* MGLSoundPlayer::m_pCreatorParameter = nullptr;

MGLSoundPlayer::~MGLSoundPlayer() { AttachOutput(nullptr, false); }

void MGLSoundPlayer::SetPlayerCreator(PlayerCreator creator, void* parameter) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_pfnCreator = creator;
  m_pCreatorParameter = parameter;
}

// Attaching the current output again deletes nothing and only changes the ownership flag. The
// destructor passes null, which frees an owned output and leaves a borrowed one alone.
void MGLSoundPlayer::AttachOutput(MGLSoundPlayerInterface* output, bool owns) {
  if (m_pOutput && m_bOwnsOutput && m_pOutput != output) delete m_pOutput;
  m_pOutput = output;
  m_bOwnsOutput = owns;
}

int32_t MGLSoundPlayer::Open(const MGLSoundFormat* format) {
  if (!m_pOutput) {
    MGLSoundPlayerInterface* output;
    {
      // The lock keeps creator and parameter a matching pair, and ends before the output is
      // opened.
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      output = m_pfnCreator ? m_pfnCreator(m_pCreatorParameter) : new MGLDirectSoundPlayer;
    }
    // Nothing is attached on this path, so the next Open asks the creator again.
    if (!output) return 1;
    AttachOutput(output, true);
    if (m_pListener) m_pOutput->SetListener(m_pListener);
  }
  return m_pOutput->Open(format);
}

int32_t MGLSoundPlayer::Close() { return m_pOutput ? m_pOutput->Close() : 0; }
int32_t MGLSoundPlayer::WriteStatic(const void* data, uint32_t bytes) {
  return m_pOutput ? m_pOutput->WriteStatic(data, bytes) : 1;
}
int32_t MGLSoundPlayer::PrepareStream(uint32_t bytes) { return m_pOutput ? m_pOutput->PrepareStream(bytes) : 1; }
uint32_t MGLSoundPlayer::Write(const void* data, uint32_t bytes) { return m_pOutput ? m_pOutput->Write(data, bytes) : 0; }
int32_t MGLSoundPlayer::Play(int64_t flags) { return m_pOutput ? m_pOutput->Play(flags) : 1; }
int32_t MGLSoundPlayer::Stop() { return m_pOutput ? m_pOutput->Stop() : 1; }
int32_t MGLSoundPlayer::Pause() { return m_pOutput ? m_pOutput->Pause() : 1; }
int32_t MGLSoundPlayer::Restart() { return m_pOutput ? m_pOutput->Restart() : 1; }
int32_t MGLSoundPlayer::GetVolume(float* volumes, uint32_t channels) {
  return m_pOutput ? m_pOutput->GetVolume(volumes, channels) : 1;
}
int32_t MGLSoundPlayer::SetVolume(const float* volumes, uint32_t channels) {
  return m_pOutput ? m_pOutput->SetVolume(volumes, channels) : 1;
}
bool MGLSoundPlayer::IsPlaying() { return m_pOutput && m_pOutput->IsPlaying(); }
bool MGLSoundPlayer::IsPaused() { return m_pOutput && m_pOutput->IsPaused(); }
int64_t MGLSoundPlayer::GetPlayingPosition() { return m_pOutput ? m_pOutput->GetPlayingPosition() : 0; }
int32_t MGLSoundPlayer::SeekPosition(int64_t offset) { return m_pOutput ? m_pOutput->SeekPosition(offset) : 1; }

// The inherited field is updated even when an output exists, so GetListener stays current; the
// result is then what the output returns, not the field's old value.
MGLSoundPlayerListener* MGLSoundPlayer::SetListener(MGLSoundPlayerListener* listener) {
  MGLSoundPlayerListener* previous = MGLSoundPlayerInterface::SetListener(listener);
  return m_pOutput ? m_pOutput->SetListener(listener) : previous;
}

}  // namespace MirelGL
