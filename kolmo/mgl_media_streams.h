// The abstract media streams: decoded PCM out of and into audio files, and
// frames into movies (frames out of movies: mgl_video_input_stream.h). Each
// adds only pure operations after SObject's, in the slot order below; the
// script classes bind them by the names of kMediaStreamScriptMethods.
#pragma once
#include <cstdint>

#include "kolmo/mgl_media_optional_info.h"
#include "kolmo/mgl_sound_format.h"
#include "kolmo/mgl_video_input_stream.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLAudioInputStream : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLAudioInputStream, MSystem::SObject)
 public:
  virtual int32_t GetAudioFormat(MGLSoundFormat* format) = 0;
  // Loop points and texts of the file.
  virtual int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) = 0;
  // Sample frames; 0 when unknown.
  virtual uint64_t GetAudioLength() = 0;
  // Sample frames read; fewer at the end.
  virtual uint32_t ReadAudio(void* buffer, uint32_t frames) = 0;
  virtual int32_t SeekAudio(uint64_t frame) = 0;
};

class MGLAudioOutputStream : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLAudioOutputStream, MSystem::SObject)
 public:
  // Before the first write; frames -1 when unknown, info may be null.
  virtual int32_t PrepareAudio(const MGLSoundFormat& format, int64_t frames, const MGLMediaOptionalInfo* info) = 0;
  // Sample frames written, 0 on failure.
  virtual uint32_t WriteAudio(const void* buffer, uint32_t frames) = 0;
};

class MGLVideoOutputStream : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLVideoOutputStream, MSystem::SObject)
 public:
  // Before the first frame; info may be null.
  virtual int32_t PrepareVideo(const MGLImageInfo& format, uint64_t frames, uint64_t duration,
                               const MGLMediaOptionalInfo* info) = 0;
  virtual int32_t WriteFrame(const MGLImageInfo& info, const void* pixels) = 0;
};

// Script method names of each stream class, in slot order; null-ended.
// The misspelt "Optinal" names are the script classes' own.
struct MediaStreamScriptMethods {
  const char* className;
  const char* const* methods;
};
extern const MediaStreamScriptMethods kMediaStreamScriptMethods[4];

}  // namespace MirelGL
