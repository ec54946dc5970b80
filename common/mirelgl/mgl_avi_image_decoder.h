// MGLAVIImageDecoder: an AVI movie as a multi-frame image, one frame per
// video frame, with the whole movie's length as the animation duration.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_decoder.h"

namespace MirelGL {

class MGLAVIImageDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLAVIImageDecoder, MGLImageDecoderInterface)
 public:
  bool IsSupportedExtension(const char16_t* extension) override;  // "avi"
  bool IsSupportedMIMEType(const char16_t* mimeType) override;    // "video/avi"
  // 1 for a file that is no AVI movie, for one without a readable video
  // format and when the frames would pass 2^31 bytes together (the image
  // untouched), and when a frame could not be locked or decoded (the other
  // frames filled).
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;
};

}  // namespace MirelGL
