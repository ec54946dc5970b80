// MirelGL::MGLSoundFilterInterface: a stage a mixer line passes its PCM
// through. Bytes go in, processed bytes come out later, possibly a
// different amount. Not reference counted; the line does not own it.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLSoundFilterInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLSoundFilterInterface, ZSLObject)
 public:
  // Prepares for the format and resets the filter's stream.
  virtual int32_t SetFormat(const MGLSoundFormat* format) = 0;
  // Pushes the internal tail out so that it becomes readable.
  virtual int32_t Flush() = 0;
  // Returns the bytes taken.
  virtual uint32_t Input(const void* data, uint32_t bytes) = 0;
  virtual uint32_t GetOutputLength() = 0;
  virtual uint32_t Output(void* data, uint32_t bytes) = 0;
};

}  // namespace MirelGL
