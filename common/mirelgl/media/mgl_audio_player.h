// MirelGL::MGLAudioPlayer: the audio player of applications. It holds one
// concrete player (a decoding player, else the DirectShow fallback, or a
// movie player attached by its front end) and adds what belongs to every
// sound: volume lines, fades and the list of playing players.
//
// Process-wide state: m_pMutexAll (created by the graphics library's first
// start and deleted by its last close, or by CreateMutexAll and
// DeleteMutexAll) guards the playing list, the fade procedure's existence
// and its wake flag. The 32 line factors are single 32-bit stores, read
// without a lock. A player is in the playing list when it is the head or
// its prev or next is set.
//
// Lock order: m_pMutexAll, then a player's `lock` (both recursive).
// `lock` guards the fade fields and the channel volumes.
//
// The concrete player's SetVolume is never called under m_pMutexAll: a pass
// over the list (line change, fade step) computes the factors under it,
// counts the player as being applied (`applying`), and calls SetVolume after
// releasing it. Whatever replaces or deletes the concrete player first waits
// under m_pMutexAll until no apply is in progress; a player found outside
// the list is never touched by a pass. So do the calls that rebuild the
// concrete player's device buffer (open, create, close, play, stop, loop,
// pause, restart, seek): while one runs (`changing`), a pass computes the
// player's volumes but leaves the call to it, and open and play apply
// them when they end. So a thread holding the global
// mutex may Play while a fade calls into a player that takes that mutex.
//
// MGLDirectSoundPlayer::m_idsound (the audio subsystem) and m_idsbPrimary
// (the device, which fixes the output format) are both null or both set;
// they change only under MSystem::g_csmutexGlobal.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "kolmo/mgl_sound_format.h"
#include "platform/audio_output.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_thread.h"

namespace MirelGL {

class MGLAudioPlayer : public MGLAudioPlayerInterface {
  ZSL_DECLARE_CLASS(MGLAudioPlayer, MGLAudioPlayerInterface)
 public:
  // Line numbers, as the script layer names them.
  enum : uint32_t {
    lineTotal = 0,
    lineTotal2nd = 1,
    lineComposition = 2,
    lineSystem = 3,
    lineMusic = 4,
    lineSound = 5,
    lineVoice = 6,
    lineUserFirst = 7,
    lineCount = 32,
  };
  // Lines 0 and 1 always apply.
  static constexpr uint32_t kFixedLines = 3;
  static constexpr uint32_t kMaxChannels = 16;
  static constexpr uint32_t kFadePeriodMs = 30;

  static MSystem::SCriticalSection* m_pMutexAll;
  static void CreateMutexAll();
  static void DeleteMutexAll();
  // True while the fade procedure runs (it ends by itself once no fade
  // advances).
  static bool IsFadeProcedureRunning();
  // For tests: the passes the fade procedure has finished over the playing
  // players since the process started.
  static uint64_t GetFadePassCount();

  MGLAudioPlayer() = default;
  MGLAudioPlayer(MGLAudioPlayerInterface* player, bool owns) : player(player), ownsPlayer(player && owns) {}
  // Copies the mask and the volumes; the copy owns a clone of the source's
  // player and applies its lines at once.
  MGLAudioPlayer(const MGLAudioPlayer& other);
  MGLAudioPlayer& operator=(const MGLAudioPlayer&) = delete;
  ~MGLAudioPlayer() override;

  int32_t Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) override;
  MGLAudioPlayerInterface* ClonePlayer() override;
  int32_t Close() override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  int32_t SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) override;
  int32_t Pause() override;
  int32_t Restart() override;
  // The stored channel volumes, 1.0 past them; not forwarded.
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override;
  bool IsPaused() override;
  uint32_t GetSampleFrequency() override;
  int64_t GetTotalLength() override;
  int64_t GetPosition() override;
  void SeekPosition(int64_t position) override;
  MGLAudioInputStream* GetAudioStream() override;
  void ReleaseAudioStream(MGLAudioInputStream* stream) override;
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override;
  using MGLAudioPlayerInterface::GetVolume;
  using MGLAudioPlayerInterface::SetVolume;

  // Takes the player as not owned (an owned one is deleted first).
  void AttachPlayer(MGLAudioPlayerInterface* player);
  MGLAudioPlayerInterface* GetPlayer() const { return player; }

  uint32_t GetVolumeLineMask() const { return lineMask; }
  void SetVolumeLineMask(uint32_t mask);
  void SetVolumeLine(uint32_t line);
  void ResetVolumeLine(uint32_t line);
  void ClearAllVolumeLines();
  // A null player or one of another class is ignored.
  static void SetVolumeLineMaskOf(MGLAudioPlayerInterface* player, uint32_t mask);
  // Lines of 32 and more are ignored and read as 1.0.
  static void SetLineVolume(uint32_t line, double volume);
  static double GetLineVolume(uint32_t line);

  void BeginFadeVolume(const float* targets, uint32_t channels, uint32_t milliseconds);
  bool IsVolumeFading() const { return fadeDuration != 0; }
  void CancelFadeVolume();
  void FlushFadeVolume();

  bool IsInPlayingList();

 private:
  // The media player front end drives its embedded volume front directly:
  // mask, apply and the playing list, for a source it sets itself.
  friend class MGLMediaPlayer;

  struct Factors {
    float values[kMaxChannels];
    uint32_t count;
  };
  // The factors that reach the concrete player: the stored volumes times
  // every line of the mask. Called under `lock`.
  Factors ComputeFactors();
  // Applies from the owner's own thread (the player is alive).
  void ApplyVolumeLines();
  // Stores volumes (under `lock`).
  void StoreVolumes(const float* values, uint32_t count);
  void JoinPlayingList();
  void LeavePlayingList();
  // Under m_pMutexAll: true when p is linked in the list (p is not read).
  static bool ListHolds(const MGLAudioPlayer* p);
  // Replaces the concrete player once no apply uses it; deletes the old one
  // when it was owned.
  void ReplacePlayer(MGLAudioPlayerInterface* replacement, bool owns);
  // Calls the concrete SetVolume of a counted player and uncounts it.
  void FinishApply(const Factors& factors);
  static void ReapplyAll();
  static void EnsureFadeProcedure();
  static void FadeProcedure(void* argument);
  // One step of this player's fade; under m_pMutexAll. Returns whether the
  // fade goes on; *apply tells whether factors were computed (and the
  // player counted) for a SetVolume after the lock is released.
  bool FadeStep(uint32_t dt, Factors* factors, bool* apply);
  // Ends the fade at its targets (under both locks); true when the volumes
  // changed.
  bool FlushUnderLocks();

  MGLAudioPlayerInterface* player = nullptr;
  bool ownsPlayer = false;
  uint32_t lineMask = kFixedLines;
  MSystem::SArray<float> volumes;
  MGLAudioPlayer* prev = nullptr;
  MGLAudioPlayer* next = nullptr;
  MSystem::SArray<float> fadeStart;
  MSystem::SArray<float> fadeTarget;
  uint32_t fadeDuration = 0;
  uint32_t fadeElapsed = 0;
  MSystem::SCriticalSection lock;
  int32_t applying = 0;  // passes calling this player's SetVolume; under m_pMutexAll
  int32_t changing = 0;  // calls rebuilding the concrete player's device state; under m_pMutexAll
  // Waits until no pass calls the concrete player, then counts one call
  // that may rebuild its device state, for the scope.
  class DeviceChange {
   public:
    explicit DeviceChange(MGLAudioPlayer* player);
    ~DeviceChange();
    DeviceChange(const DeviceChange&) = delete;
    DeviceChange& operator=(const DeviceChange&) = delete;

   private:
    MGLAudioPlayer* m_player;
  };

  static float m_lineVolumes[lineCount];
  static MGLAudioPlayer* m_pPlayingHead;
  static MSystem::SThread* m_pFadeThread;
  static bool m_bFadeWake;
};

}  // namespace MirelGL
