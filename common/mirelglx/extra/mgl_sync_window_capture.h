// MGLSyncWindowCapture: records a sprite window frame by frame in virtual
// time. Its capture thread advances the window by a fixed interval, has it
// redrawn, copies the client area as last presented, mixes exactly that
// interval of the engine's sound in its own software mixer, and hands the
// frame and the sound to a video and an audio output stream.
//
// Rules:
// - While running, the process-wide sound player creator makes every new
//   sound player a line of this capture's mixer.
// - The system stop watches follow the global frame clock while the loop
//   runs; the loop adds the interval to it once per frame.
// - Sound goes out in pieces of more than 65,536 bytes, and whatever is
//   left when the loop ends; a frame or sound the streams refuse ends the
//   loop, and GetStatus tells so after End.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_software_mixer.h"
#include "common/mirelgl/mgl_image.h"
#include "kolmo/mgl_media_streams.h"
#include "system/s_procedure.h"
#include "system/s_thread.h"

namespace MirelGL {

class MGLWindowSprite;
class MGLMouseInterface;
class MGLSoundPlayerInterface;

class MGLSyncWindowCapture : public ZSLObject, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(MGLSyncWindowCapture, ZSLObject)
 public:
  // Flags of Begin.
  static constexpr uint32_t flagNoRealTime = 0x1;    // no waiting between frames
  static constexpr uint32_t flagNoDriveWindow = 0x2;  // no frame update, no redraw, mouse kept
  // Sound read from the mixer once it holds more than this.
  static constexpr uint32_t kSoundPieceBytes = 65536;

  MGLSyncWindowCapture() = default;
  MGLSyncWindowCapture(const MGLSyncWindowCapture&) = delete;
  MGLSyncWindowCapture& operator=(const MGLSyncWindowCapture&) = delete;
  ~MGLSyncWindowCapture() override;

  void SetWindow(MGLWindowSprite* window) { m_window = window; }
  void SetOutputStreams(MGLVideoOutputStream* video, MGLAudioOutputStream* audio) {
    m_videoOut = video;
    m_audioOut = audio;
  }
  // 0, or 1 when running already, when the arguments describe no frame or
  // sound (interval 0 or less, an image without pixels, a sound format of
  // no channels, bits or rate) or when the thread cannot begin.
  int32_t Begin(uint32_t flags, int32_t interval, const MGLImageInfo& image, const MGLSoundFormat& format);
  // Stops the loop and waits for it; 0.
  int32_t End();
  // The player creator installed while running: a line of the capture's
  // mixer with both volumes 1.0.
  static MGLSoundPlayerInterface* CreateMixerLinePlayer(void* capture);

  // The capture loop (the thread's procedure).
  int32_t Run() override;

  bool IsRunning() const { return m_running; }
  // 0, or 1 when the last loop ended at a stream's failure.
  int32_t GetStatus() const { return m_status; }
  uint32_t GetFramesCaptured() const { return m_frames; }
  MGLSoundSoftwareMixer& GetMixer() { return m_mixer; }

 protected:
  // Stores the settings, begins the thread and installs the creator.
  int32_t BeginCapture(uint32_t flags, int32_t interval, const MGLImageInfo& image, const MGLSoundFormat& format);

 private:
  // Copies the window's client area into the work image; false without one.
  bool CopyClientArea(MGLImage& image);
  bool PassSound(bool all);

  MGLWindowSprite* m_window = nullptr;
  MGLVideoOutputStream* m_videoOut = nullptr;
  MGLAudioOutputStream* m_audioOut = nullptr;
  bool m_running = false;
  std::atomic<bool> m_stopRequested{false};
  uint32_t m_flags = 0;
  int32_t m_interval = 0;
  int32_t m_imageInfo[9] = {};  // format, bits, width, height, three zero words, bytes a pixel, line pitch
  int32_t m_width = 0, m_height = 0;
  MGLSoundFormat m_soundFormat = {};
  MGLSoundFormat m_soundFormatMixer = {};
  MGLSoundSoftwareMixer m_mixer;
  MSystem::SThread m_thread;

  int32_t m_status = 0;
  std::atomic<uint32_t> m_frames{0};
  MSystem::SArray<uint8_t> m_sound;
};

}  // namespace MirelGL
