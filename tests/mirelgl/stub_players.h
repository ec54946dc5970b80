// Player doubles: every status call answers one chosen code, the queries
// answer nothing (false, 0, null). Tests override the calls they watch.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"

namespace test_support {

template <class Interface>
class StubAudioPlayerOf : public Interface {
 public:
  explicit StubAudioPlayerOf(int32_t code = 0) : code(code) {}
  int32_t Open(const char16_t*, int64_t, MSystem::SEnvironmentInterface*) override { return code; }
  int32_t Create(MSystem::SFileInterface*, bool, int64_t) override { return code; }
  MirelGL::MGLAudioPlayerInterface* ClonePlayer() override { return nullptr; }
  int32_t Close() override { return 0; }
  int32_t Play(int64_t) override { return code; }
  int32_t Stop() override { return code; }
  int32_t SetLoop(bool, int64_t, int64_t) override { return code; }
  int32_t Pause() override { return code; }
  int32_t Restart() override { return code; }
  int32_t GetVolume(float*, uint32_t) override { return code; }
  int32_t SetVolume(const float*, uint32_t) override { return code; }
  bool IsPlaying() override { return false; }
  bool IsPaused() override { return false; }
  uint32_t GetSampleFrequency() override { return 0; }
  int64_t GetTotalLength() override { return 0; }
  int64_t GetPosition() override { return 0; }
  void SeekPosition(int64_t) override {}
  MirelGL::MGLAudioInputStream* GetAudioStream() override { return nullptr; }
  void ReleaseAudioStream(MirelGL::MGLAudioInputStream*) override {}
  void SetSyncMutex(MSystem::SSharableMutex*) override {}

  int32_t code;
};

using StubAudioPlayer = StubAudioPlayerOf<MirelGL::MGLAudioPlayerInterface>;

// Without video: GetVideoSize and DrawVideo answer the code, SetVideoView
// 0; the frame listener is kept and swapped.
class StubMediaPlayer : public StubAudioPlayerOf<MirelGL::MGLMediaPlayerInterface> {
 public:
  explicit StubMediaPlayer(int32_t code = 0) : StubAudioPlayerOf(code) {}
  int32_t GetVideoSize(MirelGL::MGLSize*) override { return code; }
  int32_t SetVideoView(MirelGL::MGLAbstractWindow*, const MirelGL::MGLImageRect*, uint32_t, uint32_t) override {
    return 0;
  }
  int32_t DrawVideo(MirelGL::MGLPaintContextInterface*, const MirelGL::MGLImageRect*, uint32_t, uint32_t) override {
    return code;
  }
  MirelGL::MGLMediaPlayerFrameNotification* SetNotificationListener(
      MirelGL::MGLMediaPlayerFrameNotification* next) override {
    MirelGL::MGLMediaPlayerFrameNotification* before = listener;
    listener = next;
    return before;
  }
  MirelGL::MGLVideoInputStream* GetVideoStream() override { return nullptr; }
  void ReleaseVideoStream(MirelGL::MGLVideoInputStream*) override {}

  MirelGL::MGLMediaPlayerFrameNotification* listener = nullptr;
};

}  // namespace test_support
