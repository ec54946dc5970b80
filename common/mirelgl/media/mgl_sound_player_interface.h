// The sound layer's player contracts: MGLAudioPlayerInterface (a player of a
// sound file or stream), MGLSoundPlayerInterface (a PCM output taking one
// static buffer or a stream written piece by piece) and the stream listener
// MGLSoundPlayerListener.
//
// Status results are 0 for success and non-zero for failure; lengths and
// positions of the audio player are signed 64-bit frame counts, -1 in a loop
// argument meaning "not given"; PCM sizes are unsigned 32-bit byte counts.
// Volumes are linear factors, 1.0 the recorded level; volume i is channel i's.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_interface_class.h"
#include "kolmo/mgl_media_streams.h"
#include "kolmo/mgl_sound_format.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"
#include "system/s_synchronism.h"

namespace MirelGL {

class MGLAudioPlayerInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLAudioPlayerInterface, MSystem::SObject)
 public:
  // Open flags, as the script layer names them; their meaning is the
  // decoding player's.
  enum : int64_t {
    modeOpenAuto = 0,
    modeOpenStatic = 1,
    modeOpenAutoStatic = 2,
    modeOpenDynamicOnMemory = 3,
    modeOpenDynamicRead = 4,
    modeOpenMask = 255,
  };

  // opener null: the default environment.
  virtual int32_t Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) = 0;
  virtual int32_t Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) = 0;
  // A new player of the same kind over the same sound (the caller owns it).
  virtual MGLAudioPlayerInterface* ClonePlayer() = 0;
  virtual int32_t Close() = 0;
  // Play flags pass through the front ends unchanged.
  virtual int32_t Play(int64_t flags) = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) = 0;
  virtual int32_t Pause() = 0;
  virtual int32_t Restart() = 0;
  virtual int32_t GetVolume(float* volumes, uint32_t channels) = 0;
  virtual int32_t SetVolume(const float* volumes, uint32_t channels) = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsPaused() = 0;
  // Units of the positions per second.
  virtual uint32_t GetSampleFrequency() = 0;
  virtual int64_t GetTotalLength() = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SeekPosition(int64_t position) = 0;
  // Owned by the player; null when there is none.
  virtual MGLAudioInputStream* GetAudioStream() = 0;
  virtual void ReleaseAudioStream(MGLAudioInputStream* stream) = 0;
  // The lock taken around calls into the platform back end
  // (MSystem::g_mutexGlobal unless set).
  virtual void SetSyncMutex(MSystem::SSharableMutex* mutex) = 0;

  // Two-channel forms. GetVolume presets both to 1.0 and writes them back
  // only when the player answers 0.
  int32_t SetVolume(float left, float right);
  int32_t GetVolume(float& left, float& right);
};

class MGLSoundPlayerInterface;

class MGLSoundPlayerListener {
  MGL_DECLARE_INTERFACE(MGLSoundPlayerListener)
 public:
  virtual ~MGLSoundPlayerListener() = default;
  // The stream may take more data; answered by calling the player's Write.
  // The result is not looked at.
  virtual int32_t OnStream(MGLSoundPlayerInterface* player) = 0;
};

class MGLSoundPlayerInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSoundPlayerInterface, MSystem::SObject)
 public:
  enum : int64_t { playLoop = 1 };  // static buffers only

  // Prepares the output for the format; allocates no buffer yet.
  virtual int32_t Open(const MGLSoundFormat* format) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t WriteStatic(const void* data, uint32_t bytes) = 0;
  // bytes 0: the output's default size.
  virtual int32_t PrepareStream(uint32_t bytes) = 0;
  // Bytes accepted; 0 when full or not streaming.
  virtual uint32_t Write(const void* data, uint32_t bytes) = 0;
  virtual int32_t Play(int64_t flags) = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t Pause() = 0;
  virtual int32_t Restart() = 0;
  virtual int32_t GetVolume(float* volumes, uint32_t channels) = 0;
  virtual int32_t SetVolume(const float* volumes, uint32_t channels) = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsPaused() = 0;
  // Frames played since Play (stream) or the frame under the cursor (static).
  virtual int64_t GetPlayingPosition() = 0;
  // A byte offset into the static buffer.
  virtual int32_t SeekPosition(int64_t offset) = 0;
  // Returns the listener set before; this form only swaps the field.
  virtual MGLSoundPlayerListener* SetListener(MGLSoundPlayerListener* listener);

  MGLSoundPlayerListener* GetListener() const { return m_pListener; }

 protected:
  MGLSoundPlayerListener* m_pListener = nullptr;  // not owned
};

}  // namespace MirelGL
