// MirelGL::MGLDirectSoundPlayer: plays one sound through the process's
// sound device (platform/audio_output.h), either as a static buffer holding
// the whole sound or as a stream of two halves refilled from a notification
// thread through the listener's OnStream.
//
// Static layout: one buffer of block alignment + the sound's bytes; the
// first frame is copied in front of the sound and playing starts at the
// cursor block alignment, so that a cursor of 0 means "at the end" (the
// device stops a buffer played once there with its cursor at 0). A looped
// static buffer plays the first frame twice at each wrap.
//
// Streaming layout: 2 x halfSize bytes; half i is [i x halfSize,
// (i + 1) x halfSize) and mirrors half record i. The buffer always plays
// looped. The writer stays about one millisecond of sound ahead of the
// cursor inside the half being played, and a half is cleared to silence
// once the cursor has left it (playedBase then counts the whole cycles).
//
// Locks: bufferMutex guards the halves and the uploads; the listener is
// never called while it is held. callbackMutex (recursive, taken before
// bufferMutex) is held around each listener call and by SetListener, so a
// replaced listener is never called after SetListener returns. During the streaming pre-fill the
// listener runs with exactly one level of MSystem::g_mutexGlobal held. The
// device (m_idsound, m_idsbPrimary) is guarded by MSystem::g_csmutexGlobal.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "kolmo/mgl_sound_format.h"
#include "platform/audio_output.h"
#include "simd/zsl_pcm.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"

namespace MirelGL {

// Volume and pan in hundredths of decibels to linear factors and back
// (shared with the other outputs that speak in decibels).
void MGLDecibelsToVolumeFactors(int32_t volume, int32_t pan, float* left, float* right);
void MGLVolumeFactorsToDecibels(float left, float right, int32_t* volume, int32_t* pan);

// A 16-byte device identifier.
struct MGLSoundDeviceId {
  uint8_t bytes[16];
};

class MGLDirectSoundPlayer : public MGLSoundPlayerInterface {
  ZSL_DECLARE_CLASS(MGLDirectSoundPlayer, MGLSoundPlayerInterface)
 public:
  static constexpr uint32_t kDefaultStreamBytes = 0x20000;
  static constexpr uint32_t kWriteWaitMs = 100;
  static constexpr uint32_t kNotifyPeriodMs = 16;

  static platform::AudioOutputSystem* m_idsound;
  static platform::AudioOutputDevice* m_idsbPrimary;

  // Opens the device when there is none yet, then sets its format to
  // linear PCM at format's rate, channels and bits (format.format is not
  // read). 0, or 1 when no device could be had in that format.
  static int32_t InitializeDirectSound(const MGLSoundFormat& format);
  // 44100 Hz, 2 channels, 16 bits.
  static int32_t InitializeDefault();
  // The device, opened in the default format at the first call that finds
  // none: the library's start-up opens no sound device, so a program that
  // never plays a sound never touches the audio system. A failed open is
  // not retried (no repeated driver noise) until ReleaseDirectSound or an
  // explicit InitializeDirectSound. Null without a device.
  static platform::AudioOutputDevice* GetPrimaryDevice();
  // Releases the device; both statics become null. Returns 0.
  static int32_t ReleaseDirectSound();
  // Every output device: the default first (null id), then each device by
  // its id and name. Returns 0, or 1 when the audio subsystem does not start.
  static int32_t EnumerateDevices(MSystem::SObjectArray<MGLSoundDeviceId>& ids,
                                  MSystem::SObjectArray<MSystem::SString>& names);
  // The devices without the default entry.
  static int32_t EnumerateEndpoints(MSystem::SObjectArray<MGLSoundDeviceId>& ids,
                                    MSystem::SObjectArray<MSystem::SString>& names);

  MGLDirectSoundPlayer();
  ~MGLDirectSoundPlayer() override;
  MGLDirectSoundPlayer(const MGLDirectSoundPlayer&) = delete;
  MGLDirectSoundPlayer& operator=(const MGLDirectSoundPlayer&) = delete;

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
  bool IsPaused() override { return m_paused; }
  int64_t GetPlayingPosition() override;
  int32_t SeekPosition(int64_t offset) override;
  MGLSoundPlayerListener* SetListener(MGLSoundPlayerListener* listener) override;

  // For tests and diagnostics.
  uint32_t GetHalfSize() const { return m_halfSize; }
  platform::AudioBuffer* GetBuffer() const { return m_buffer; }
  int32_t GetPlayHalf() const { return m_playHalf; }
  int32_t GetWriteHalf() const { return m_writeHalf; }
  uint32_t GetHalfWritePosition(int half) const { return m_halves[half & 1].writePos; }
  uint64_t GetPlayedBase() const { return m_playedBase; }
  bool IsNotifying() const { return m_notifying; }

 private:
  struct Half {
    MSystem::SArray<uint8_t> data;
    uint32_t writePos = 0;
    uint32_t Length() const { return data.GetLength(); }
  };

  uint8_t SilenceByte() const { return m_waveFormat.wBitsPerSample == 8 ? 0x80 : 0; }
  // Creates the buffer on the device (opening the default device first when
  // there is none); false when neither works.
  bool CreateBuffer(uint32_t bytes);
  void ResetHalves();
  void Upload(uint32_t offset, uint32_t length);
  // The half under the play cursor and the offset in it; 1 when the cursor
  // cannot be read. Clears a half the cursor has left.
  int32_t TrackHalf(int32_t* half, uint32_t* offset);
  void StartNotify();
  void StopNotify();
  void FinishNotify();
  static void NotifyProcedure(void* player);
  // One stream request to the listener set now, under callbackMutex.
  void CallListener();
  void NotifyLoop();

  platform::AudioBuffer* m_buffer = nullptr;
  WAVEFORMATEX m_waveFormat = {};
  Half m_halves[2];
  uint32_t m_halfSize = 0;
  int32_t m_writeHalf = 0;
  int32_t m_playHalf = -1;
  uint64_t m_playedBase = 0;
  uint32_t m_pausePosition = 0;
  bool m_streaming = false;
  bool m_playing = false;
  bool m_looping = false;
  bool m_paused = false;
  MSystem::SMutex m_bufferMutex;
  MSystem::SMutex m_callbackMutex;
  MSystem::SSignalEvent m_stopEvent;
  MSystem::SSignalEvent m_endedEvent;
  std::atomic<bool> m_notifying{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<uintptr_t> m_notifyThread{0};  // thread tag of the running notification
};

}  // namespace MirelGL
