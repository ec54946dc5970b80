// A fake sound player for the sound item's tests: it plays until stopped
// and counts itself live in a log that every clone shares. Derived is the
// test's own player (a clone is one of those); Log holds at least `live`.
// Hooks a test needs (volumes, seeks, length) it overrides in Derived.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_player.h"

namespace sound_test {

template <class Derived, class Log>
class FakeSoundPlayer : public MirelGL::MGLAudioPlayerInterface {
 public:
  explicit FakeSoundPlayer(Log* log) : m_log(log) { ++m_log->live; }
  ~FakeSoundPlayer() override { --m_log->live; }
  int32_t Open(const char16_t*, int64_t, MSystem::SEnvironmentInterface*) override { return 1; }
  int32_t Create(MSystem::SFileInterface*, bool, int64_t) override { return 1; }
  MirelGL::MGLAudioPlayerInterface* ClonePlayer() override { return new Derived(m_log); }
  int32_t Close() override { return 0; }
  int32_t Play(int64_t) override {
    playing = true;
    return 0;
  }
  int32_t Stop() override {
    playing = false;
    return 0;
  }
  int32_t SetLoop(bool, int64_t, int64_t) override { return 0; }
  int32_t Pause() override { return 0; }
  int32_t Restart() override { return 0; }
  int32_t GetVolume(float*, uint32_t) override { return 1; }
  int32_t SetVolume(const float*, uint32_t) override { return 0; }
  bool IsPlaying() override { return playing; }
  bool IsPaused() override { return false; }
  // 44100 Hz, ten seconds, at sample 22050 once started.
  uint32_t GetSampleFrequency() override { return 44100; }
  int64_t GetTotalLength() override { return 441000; }
  int64_t GetPosition() override { return playing ? 22050 : 0; }
  void SeekPosition(int64_t) override {}
  MirelGL::MGLAudioInputStream* GetAudioStream() override { return nullptr; }
  void ReleaseAudioStream(MirelGL::MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex*) override {}

  std::atomic<bool> playing{false};

 protected:
  Log* m_log;
};

}  // namespace sound_test
