// MGLPSDImageDecoder: a Photoshop document as an image: one frame per
// layer (bottom first), each layer at its place on a canvas of the
// document's size; a document without layers gives its merged picture.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_decoder.h"

namespace MirelGL {

class MGLPSDImageDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLPSDImageDecoder, MGLImageDecoderInterface)
 public:
  bool IsSupportedExtension(const char16_t* extension) override;  // "psd"
  bool IsSupportedMIMEType(const char16_t* mimeType) override;    // "image/x-photoshop"
  // 1 for a file that is no PSD document (the image untouched), when the
  // frames cannot be created, and when a layer could not be read (its
  // frame left empty, the others filled).
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;
};

}  // namespace MirelGL
