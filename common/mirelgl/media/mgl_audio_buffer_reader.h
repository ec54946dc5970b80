// MirelGL::MGLAudioBufferReader: direct access to the decoded samples of a
// static sound, and a hook (MGLAudioBufferObserver) for watching the PCM a
// streaming player writes to its output.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLAudioBufferReader;

class MGLAudioBufferObserver {
 public:
  virtual ~MGLAudioBufferObserver() = default;
  virtual void OnStreamStart(MGLAudioBufferReader* reader) = 0;
  virtual void OnStreamStop(MGLAudioBufferReader* reader) = 0;
  // Every piece of PCM as it is written to the output.
  virtual void OnStreamData(MGLAudioBufferReader* reader, const void* pcm, uint32_t bytes) = 0;
};

class MGLAudioBufferReader : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLAudioBufferReader, ZSLObject)
 public:
  virtual int32_t GetFormat(MGLSoundFormat* format) = 0;
  // Bytes of decoded sound in memory (0 for a stream).
  virtual uint32_t GetBufferLength() = 0;
  // Bytes copied, clipped to the end of the samples.
  virtual uint32_t ReadBuffer(void* destination, uint32_t offset, uint32_t bytes) = 0;
  // True when the sound is static.
  virtual bool SetBufferObserver(MGLAudioBufferObserver* observer) = 0;
};

}  // namespace MirelGL
