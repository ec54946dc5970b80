// MirelGL::MGLMZIMediaPlayer: plays the engine's own MZI movies behind the
// media player contract. The movie file player decodes; the movie's sound
// goes through a queue of decoded buffers to an embedded sound output; a
// playback thread of its own keeps the frame on show in step with the
// millisecond clock, passes over bidirectional frames when it falls
// behind, loops, tells the listener and presents each frame.
//
// State: 0 closed, 1 opened (stopped), 2 playing, 3 paused. The end of the
// movie without looping ends the thread but keeps state 2 (IsPlaying turns
// false); Stop is needed before Play again.
//
// Locks, always in this order: the sync mutex (MSystem::g_mutexGlobal
// unless SetSyncMutex gives another), then the player lock `m_lock`
// (recursive). The sync mutex serialises decoding, notification and
// presentation with every other user of the same mutex, and guards the
// sound queue on both sides (OnStream runs on the output's thread). The
// player lock guards the movie state, the loop values, the listener and
// the view during a frame step. The playback thread takes the sync mutex
// in 10 ms tries watching the stop event, so a stop request is never held
// up by a long-held mutex; Stop, Pause, SeekPosition and the destructor
// wait for the thread to end.
//
// Loop values are milliseconds; a negative loop end is the end of the
// movie. A loop end at or before the loop start is kept as no loop end
// (such a region would loop back at every step).
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "common/mirelgl/media/mgl_mzi_media_input_stream.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "kolmo/mgl_movie_file_player.h"
#include "system/s_array.h"
#include "system/s_byte_buffer.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_procedure.h"
#include "system/s_synchronism.h"
#include "system/s_thread.h"

namespace MirelGL {

class MGLMZIMediaPlayer : public MGLMediaPlayerInterface,
                          public Kolmo::MGLMovieFilePlayer,
                          public MSystem::SProcedure {
 public:
  using ZSLBaseClass = MGLMediaPlayerInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MGLMediaPlayerInterface::operator new;
  using MGLMediaPlayerInterface::operator delete;

  enum State : int32_t { stateClosed = 0, stateOpened = 1, statePlaying = 2, statePaused = 3 };
  // Flags the path is opened with.
  static constexpr uint32_t kOpenFlags = MSystem::openRead | MSystem::openShareRead;
  // The sync mutex is tried in steps of this many milliseconds.
  static constexpr int64_t kSyncTryMs = 10;

  // The queue of decoded sound between the movie reader and the output:
  // buffers first in, first out, each read from its position on.
  class SoundStreamBuffer : public MGLSoundPlayerListener, public MSystem::SObjectArray<MSystem::SByteBuffer> {
   public:
    explicit SoundStreamBuffer(MGLMZIMediaPlayer* owner) : m_pOwner(owner) {}
    int32_t OnStream(MGLSoundPlayerInterface* player) override;
    // Writes queued bytes to the output until it is full; under the sync
    // mutex.
    void Deliver(MGLSoundPlayerInterface* output);

   private:
    MGLMZIMediaPlayer* m_pOwner;
  };

  MGLMZIMediaPlayer();
  ~MGLMZIMediaPlayer() override;
  MGLMZIMediaPlayer(const MGLMZIMediaPlayer&) = delete;
  MGLMZIMediaPlayer& operator=(const MGLMZIMediaPlayer&) = delete;

  // Media player contract.
  int32_t Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) override;
  MGLAudioPlayerInterface* ClonePlayer() override;
  int32_t Close() override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  int32_t SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) override;
  int32_t Pause() override;
  int32_t Restart() override;
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override;
  bool IsPaused() override { return m_nState == statePaused; }
  uint32_t GetSampleFrequency() override { return 1000; }
  int64_t GetTotalLength() override { return static_cast<int64_t>(GetTotalTime()); }
  int64_t GetPosition() override { return static_cast<int64_t>(FrameToTime(GetCurrentFrame())); }
  void SeekPosition(int64_t ms) override;
  MGLAudioInputStream* GetAudioStream() override;
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override { m_pSyncMutex = mutex; }
  int32_t GetVideoSize(MGLSize* size) override;
  int32_t SetVideoView(MGLAbstractWindow* window, const MGLImageRect* view, uint32_t viewFlags,
                       uint32_t flags2) override;
  int32_t DrawVideo(MGLPaintContextInterface* target, const MGLImageRect* dst, uint32_t drawFlags,
                    uint32_t drawParam) override;
  MGLMediaPlayerFrameNotification* SetNotificationListener(MGLMediaPlayerFrameNotification* listener) override;
  MGLVideoInputStream* GetVideoStream() override;
  void ReleaseVideoStream(MGLVideoInputStream*) override {}
  using MGLAudioPlayerInterface::GetVolume;
  using MGLAudioPlayerInterface::SetVolume;

  // Movie hooks.
  bool OpenSound(uint32_t channels, uint32_t samplesPerSecond, uint32_t bitsPerSample) override;
  void CloseSound() override;
  void OutputSound(const void* pcm, uint32_t bytes) override;
  void StartSound() override;
  void StopSound() override;

  // The playback thread.
  int32_t Run() override;

  int32_t GetState() const { return m_nState; }
  bool GetLoop(int64_t* loopStart, int64_t* loopEnd);
  MSystem::SSharableMutex* GetSyncMutex() const { return m_pSyncMutex; }
  MGLSoundPlayer& GetSoundOutput() { return m_sound; }
  uint32_t GetQueuedSoundBuffers();

 private:
  void StartThread();
  void StopThread();
  // Takes the sync mutex in short tries; false once a stop is requested.
  bool LockSyncUnlessStopping();
  void LockSync();
  void UnlockSync();
  void EmptyQueue();
  MSystem::SFileInterface* HeldFile() const;
  // The input stream over a copy of the file, made on first use.
  MGLMZIMediaInputStream* EnsureStream();

  int32_t m_nState = stateClosed;
  MSystem::SSyncReference m_fileRef;  // the opened file's opener part
  MGLAbstractWindow* m_pViewWindow = nullptr;
  MGLImageRect m_viewRect;
  uint32_t m_nViewFlags = 0;
  uint32_t m_nViewExtra = 0;
  MGLSoundPlayer m_sound;
  SoundStreamBuffer m_queue{this};
  MSystem::SCriticalSection m_lock;
  bool m_bThreadRunning = false;
  int64_t m_nPlayFlags = 0;
  MSystem::SThread m_thread;
  MSystem::SSignalEvent m_stopEvent;
  bool m_bLoop = false;
  int64_t m_nLoopStart = 0;
  int64_t m_nLoopEnd = -1;
  MGLMediaPlayerFrameNotification* m_pListener = nullptr;
  MGLMZIMediaInputStream* m_pStream = nullptr;  // over a copy of the file, once made
  bool m_bStream = false;
  MSystem::SSharableMutex* m_pSyncMutex;
};

}  // namespace MirelGL
