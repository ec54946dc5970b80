// MGLVideoInputStream: frames out of a movie, whatever its codec. The media
// layer's readers implement it (the AVI reader in common/mirelgl/media/).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLMediaOptionalInfo;

class MGLVideoInputStream : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLVideoInputStream, MSystem::SObject)
 public:
  // Format and size of the frames; 0 or an error code.
  virtual int32_t GetImageFormat(MGLImageInfo* info) = 0;
  virtual int32_t GetVideoOptionalInfo(MGLMediaOptionalInfo* info) = 0;
  virtual uint64_t GetVideoLength() = 0;    // frames
  virtual uint64_t GetVideoDuration() = 0;  // milliseconds
  // Copies the current frame into the caller's pixels (converted to the
  // record's format) and moves to the next frame; 0 or an error code.
  virtual int32_t ReadFrame(const MGLImageInfo& info, void* pixels) = 0;
  virtual int32_t SeekFrame(uint64_t frame) = 0;
};

}  // namespace MirelGL
