// MirelGL::MGLSoundPlayer: the sound player front end. It holds one output
// player and forwards to it, answering a fixed default without one. The
// first Open creates the output: whatever the installed player creator
// returns (the window capture installs one that makes mixer lines), or,
// with none installed, an MGLDirectSoundPlayer. The creator and its
// parameter are guarded by MSystem::g_csmutexGlobal, which is held while
// the creator runs.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player_interface.h"

namespace MirelGL {

class MGLSoundPlayer : public MGLSoundPlayerInterface {
  ZSL_DECLARE_CLASS(MGLSoundPlayer, MGLSoundPlayerInterface)
 public:
  using PlayerCreator = MGLSoundPlayerInterface* (*)(void* parameter);

  MGLSoundPlayer() = default;
  ~MGLSoundPlayer() override;
  MGLSoundPlayer(const MGLSoundPlayer&) = delete;
  MGLSoundPlayer& operator=(const MGLSoundPlayer&) = delete;

  int32_t Open(const MGLSoundFormat* format) override;
  int32_t Close() override;
  int32_t WriteStatic(const void* data, uint32_t bytes) override;
  int32_t PrepareStream(uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  int32_t Pause() override;
  int32_t Restart() override;
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override;
  bool IsPaused() override;
  int64_t GetPlayingPosition() override;
  int32_t SeekPosition(int64_t offset) override;
  MGLSoundPlayerListener* SetListener(MGLSoundPlayerListener* listener) override;

  // Deletes the current output when owned, then takes the new one.
  void AttachOutput(MGLSoundPlayerInterface* output, bool owns);
  MGLSoundPlayerInterface* GetOutput() const { return m_pOutput; }

  // (null, null) removes the creator.
  static void SetPlayerCreator(PlayerCreator creator, void* parameter);

 private:
  MGLSoundPlayerInterface* m_pOutput = nullptr;
  bool m_bOwnsOutput = false;

  static PlayerCreator m_pfnCreator;
  static void* m_pCreatorParameter;
};

}  // namespace MirelGL
