// MirelGL::MGLMediaAudioGraph: the audio filter graph of the DirectShow
// players on this system. A file decoder of the platform (any container and
// codec it knows) feeds an embedded MGLSoundPlayer stream from the stream's
// OnStream, so the sound goes wherever a sound player goes (the device, or a
// capture's mixer line through the player creator).
//
// Positions are frames of the file inside and seconds outside, as the
// graph's interfaces speak them. While running or paused the position is
// runBase + the frames the output has played; stopped, it is `position`.
// The file is decoded from `decoded` on; decoding ends at the stop frame or
// the file's end (`inputEnded`, `endFrame`). Completion (code 1) is
// reported once per run, when the output has played up to `endFrame`.
//
// `lock` guards the decoder, the pending block and the counters; output
// calls that wait for the output's own thread (Stop, PrepareStream, Play)
// are made without it, and OnStream, which the output calls from that
// thread, takes nothing else.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace platform {
struct AudioFileDecoder;
class MediaByteSource;
}

namespace MirelGL {

class MGLMediaAudioGraph : public MGLSoundPlayerListener {
 public:
  static constexpr int32_t kEventComplete = 1;  // EC_COMPLETE
  // Frames decoded per OnStream call.
  static constexpr uint32_t kBlockFrames = 4096;

  MGLMediaAudioGraph() = default;
  ~MGLMediaAudioGraph() override;
  MGLMediaAudioGraph(const MGLMediaAudioGraph&) = delete;
  MGLMediaAudioGraph& operator=(const MGLMediaAudioGraph&) = delete;

  // A path in the engine's form; 0, or 1 when no audio stream decodes.
  int32_t RenderFile(const char16_t* path);
  // The same over bytes served by the engine; the source outlives the graph.
  int32_t RenderSource(platform::MediaByteSource* source);

  // The control face.
  int32_t Run();
  int32_t Pause();
  int32_t Stop();
  // Takes the next event without waiting; false when there is none.
  bool GetEvent(int32_t* code);

  // The position face (seconds).
  int32_t GetDuration(double* seconds);
  int32_t GetCurrentPosition(double* seconds);
  int32_t PutCurrentPosition(double seconds);
  int32_t GetStopTime(double* seconds);
  int32_t PutStopTime(double seconds);

  // The audio face: hundredths of decibels, as the device speaks them.
  int32_t GetVolume(int32_t* volume);
  int32_t PutVolume(int32_t volume);
  int32_t GetBalance(int32_t* balance);
  int32_t PutBalance(int32_t balance);

  const MGLSoundFormat& GetFormat() const { return format; }
  MGLSoundPlayer& GetOutput() { return output; }

  int32_t OnStream(MGLSoundPlayerInterface* player) override;

 private:
  enum State { stateStopped, statePaused, stateRunning };

  int32_t Render(platform::AudioFileDecoder* opened);
  // Starts the output at `position`.
  int32_t StartAt(int64_t frame);
  int64_t CurrentFrame();
  void ApplyVolume();
  uint32_t FrameBytes() const { return format.channels * 2; }

  platform::AudioFileDecoder* decoder = nullptr;
  MGLSoundFormat format = {};
  int64_t length = 0;
  MGLSoundPlayer output;
  MSystem::SCriticalSection lock;
  State state = stateStopped;
  int64_t position = 0;
  int64_t runBase = 0;
  int64_t decoded = 0;
  int64_t stopFrame = -1;  // -1: the file's end
  bool inputEnded = false;
  int64_t endFrame = 0;
  bool completeSent = false;
  MSystem::SArray<int16_t> pending;
  uint32_t pendingOffset = 0;  // bytes of pending already written
  int32_t volume = 0;
  int32_t balance = 0;
};

}  // namespace MirelGL
