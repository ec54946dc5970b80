// MirelGL::MGLZRImageEncoder: the image-encoder registry's writer of ZRI
// files. Every frame of the image, its palettes, display sequence and hot
// spot go through a Kolmo::MGLMediaFileWriter; lossless without a quality,
// lossy with parameters blended from two neighbouring presets with one.
//
// MIME types (letters folded): "image/x-zri" (gamma-coded runs),
// "image/x-velka" (adaptive Huffman), "image/x-kolmo" (adaptive arithmetic
// coding); extension "zri".
//
// The encode parameter is null or a record whose flag bit 0 asks for lossy
// coding at its quality (below 256); anything else is lossless.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_encoder.h"
#include "kolmo/image_encode_parameter.h"

namespace MirelGL {

// Quality 0 coarsest to 255 finest.
using MGLZRIEncodeParam = MGLImageEncodeParam;

class MGLZRImageEncoder : public MGLImageEncoderInterface {
  ZSL_DECLARE_CLASS(MGLZRImageEncoder, MGLImageEncoderInterface)
 public:
  bool GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) override;
  bool IsSupportedMIMEType(const char16_t* mimeType) override;
  // 0, or the first failure: of the writer's set-up, of a frame (the file
  // is still finished without it), or of the stream's end.
  int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* mimeType,
                      const MGLImageEncodeParam* param) override;

  // The header and writer parameters of a quality (below 256): preset
  // c = 3 - (q >> 6) with its six quantisation scales blended toward
  // preset c + 1 by (256 - 4 (q mod 64)) / 256. Header fields the presets
  // fix are set; the rest are left alone.
  static void MakeQualityParameters(uint32_t quality, Kolmo::IMAGE_ENCODE_PARAMETER& parameter,
                                    ZRIImageInfo& header);
};

}  // namespace MirelGL
