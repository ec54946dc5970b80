// MirelGL::MGLMZIMediaInputStream: an MZI movie read as two media input
// streams at once, frames through the video face and PCM through the audio
// face, over one movie file player whose sound delivery fills a PCM queue.
//
// Rules that always hold while open:
//  - sound is delivered into the queue only once the audio face has been
//    read (ReadAudio): a consumer of frames alone queues nothing; the first
//    ReadAudio starts delivery from the frame on show;
//  - the queue holds at most kMaxQueuedSeconds of sound; older sound is
//    dropped first, whole sample frames at a time;
//  - after SeekFrame the queue starts at the new frame's time.
#pragma once
#include <cstdint>

#include "kolmo/mgl_media_streams.h"
#include "kolmo/mgl_movie_file_player.h"
#include "kolmo/mgl_sound_format.h"
#include "kolmo/mgl_video_input_stream.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

// Three faces, audio first; the run-time record's base is the audio
// face's, and the type questions answer the other faces' classes with
// their parts.
class MGLMZIMediaInputStream : public MGLAudioInputStream,
                               public MGLVideoInputStream,
                               public Kolmo::MGLMovieFilePlayer {
 public:
  using ZSLBaseClass = MGLAudioInputStream;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MGLAudioInputStream::operator new;
  using MGLAudioInputStream::operator delete;

  static constexpr uint32_t kOpenFlags = 0x12;
  static constexpr uint32_t kMaxQueuedSeconds = 10;

  MGLMZIMediaInputStream();
  ~MGLMZIMediaInputStream() override;
  MGLMZIMediaInputStream(const MGLMZIMediaInputStream&) = delete;
  MGLMZIMediaInputStream& operator=(const MGLMZIMediaInputStream&) = delete;

  // Through the system layer's default opening chain; 1 when nothing opens
  // it (the file is then deleted).
  int32_t Open(const char16_t* path);
  // 1 with the file left to the caller; taken over on success.
  int32_t Open(MSystem::SFileInterface* file);
  int32_t Close();

  // Audio face.
  int32_t GetAudioFormat(MGLSoundFormat* format) override;
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetAudioLength() override;
  uint32_t ReadAudio(void* buffer, uint32_t frames) override;
  int32_t SeekAudio(uint64_t frame) override;

  // Video face.
  int32_t GetImageFormat(MGLImageInfo* info) override;
  int32_t GetVideoOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetVideoLength() override;
  uint64_t GetVideoDuration() override;
  int32_t ReadFrame(const MGLImageInfo& info, void* pixels) override;
  int32_t SeekFrame(uint64_t frame) override;

  // Movie player hooks.
  bool OpenSound(uint32_t channels, uint32_t frequency, uint32_t bits) override;
  void CloseSound() override;
  void OutputSound(const void* pcm, uint32_t bytes) override;

  uint32_t GetQueuedBytes() const { return m_queue.GetQueuedBytes(); }
  bool IsSoundOpen() const { return m_bSoundOpen; }

 private:
  uint32_t FrameBytes() const { return m_format.channels * (m_format.bitsPerSample / 8); }
  // Turns delivery on from the frame on show, once the audio face is used.
  void StartDelivery();

  bool m_bSoundOpen = false;
  MGLSoundFormat m_format = {};
  MSystem::SQueueBuffer m_queue;
  bool m_bAudioUsed = false;
};

// Made by name through the object factory: the audio face.
ZSLObject* mglCreateMZIMediaInputStream();

}  // namespace MirelGL
