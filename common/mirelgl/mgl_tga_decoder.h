// The Truevision TGA decoder: colour-mapped and true-colour images, plain
// or run-length encoded (image types 1, 2, 9, 10).
//
// Header (18 bytes, little-endian): 0 ID length | 1 colour-map type |
// 2 image type | 3 first map entry | 5 map length | 7 map entry bits |
// 8 origin | 12 width | 14 height | 16 pixel bits (8, 16, 24, 32) |
// 17 descriptor (bit 5: top line first). The image ID follows the header,
// then the colour map (when the colour-map type is 1), then the pixels.
// Bit 0 of the image type marks a colour map, bit 3 run-length packets:
// a header byte h, count (h & 0x7F) + 1; h & 0x80 repeats one pixel
// value, else count values follow. Runs never write past width x height
// pixels nor read past the input; pixels no packet reached stay zero.
// 16-bit pixels and map entries are A1R5G5B5 and become 32-bit formatARGB.
// The decoder needs a seekable file: the pixels, or for run-length images
// the packets' best case, must fit in what is left of it.
#pragma once
#include "common/mirelgl/mgl_image_decoder.h"

namespace MirelGL {

class MGLTGAImageDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLTGAImageDecoder, MGLImageDecoderInterface)
 public:
  MGLTGAImageDecoder() = default;
  bool IsSupportedExtension(const char16_t* extension) override;  // "tga"
  bool IsSupportedMIMEType(const char16_t* mimeType) override;    // "image/tga"
  // 0, 1 for a file it does not read, or CreateBuffer's failure.
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;
};

}  // namespace MirelGL
