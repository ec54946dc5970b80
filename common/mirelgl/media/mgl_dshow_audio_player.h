// MirelGL::MGLDirectShowAudioPlayer: plays any audio file the media graph
// can render (MGLMediaAudioGraph: the platform's file decoder feeding a
// sound player). Positions are milliseconds. Looping is done by a monitor
// procedure that polls the graph every 33 ms and seeks back to the loop
// start when the end or the loop end is reached.
//
// Every graph call is made under syncMutex (recursive; g_mutexGlobal by
// default); the monitor thread takes the same lock. Close waits for the
// monitor to end; the monitor never waits for the caller. The graph object
// stands for the graph, control, audio, position and event faces at once.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_media_audio_graph.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "system/s_procedure.h"
#include "system/s_scoped_locks.h"
#include "system/s_string.h"
#include "system/s_thread.h"

namespace MirelGL {

class MGLDirectShowAudioPlayer : public MGLAudioPlayerInterface, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(MGLDirectShowAudioPlayer, MGLAudioPlayerInterface)
 public:
  static constexpr uint32_t kMonitorPeriodMs = 33;
  static constexpr uint32_t kOpenFlags = 0x12;  // read, shared

  MGLDirectShowAudioPlayer() = default;
  ~MGLDirectShowAudioPlayer() override;
  MGLDirectShowAudioPlayer(const MGLDirectShowAudioPlayer&) = delete;
  MGLDirectShowAudioPlayer& operator=(const MGLDirectShowAudioPlayer&) = delete;

  int32_t Open(const char16_t* path, int64_t flags, MSystem::SEnvironmentInterface* opener) override;
  // Only over a file of the file system (an MSystem::SFile).
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) override;
  MGLAudioPlayerInterface* ClonePlayer() override;
  int32_t Close() override;
  int32_t Play(int64_t flags) override;
  int32_t Stop() override;
  // Milliseconds.
  int32_t SetLoop(bool loop, int64_t loopStart, int64_t loopEnd) override;
  int32_t Pause() override;
  int32_t Restart() override;
  int32_t GetVolume(float* volumes, uint32_t channels) override;
  int32_t SetVolume(const float* volumes, uint32_t channels) override;
  bool IsPlaying() override;
  bool IsPaused() override { return paused; }
  uint32_t GetSampleFrequency() override { return 1000; }
  int64_t GetTotalLength() override;
  int64_t GetPosition() override;
  void SeekPosition(int64_t position) override;
  MGLAudioInputStream* GetAudioStream() override { return nullptr; }
  void ReleaseAudioStream(MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex* mutex) override { syncMutex = mutex; }

  // One poll of the graph; true ends the monitor.
  virtual bool OnMonitor();
  // The end or the loop end was reached; a hook for derived players.
  virtual void OnLoopEnd() {}

  // The monitor procedure.
  int32_t Run() override;

  MGLMediaAudioGraph* GetGraph() const { return graph; }

 protected:
  void StartMonitor();
  void EndMonitor();
  // Takes syncMutex (one level) for a scope; a null mutex is not taken.
  using SyncLock = MSystem::SMutexHold;

  MSystem::SString path;
  // Changed by the monitor's Stop too.
  std::atomic<bool> playing{false};
  std::atomic<bool> paused{false};
  bool looping = false;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  bool monitorRunning = false;
  MSystem::SThread* monitorThread = nullptr;
  MSystem::SSignalEvent monitorStop;
  MSystem::SSharableMutex* syncMutex = MSystem::g_mutexGlobal;
  MGLMediaAudioGraph* graph = nullptr;
};

}  // namespace MirelGL
