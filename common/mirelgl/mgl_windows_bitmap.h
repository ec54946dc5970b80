// The Windows bitmap (BMP) decoder and encoder: the plain, uncompressed
// form of 8, 16, 24 or 32 bits a pixel.
//
// Layout (offsets from the bitmap's first byte, little-endian):
//   0 "BM" | 2 file size | 6, 8 reserved, 0 | 10 pixel offset (>= 54)
//   14 header size 40 | 18 width | 22 height (negative: top line first)
//   26 planes | 28 bits | 30 compression 0 | 34 image size | 38, 42 resolution
//   46 colours used | 50 important colours | 54 colour table, 4 bytes an
//   entry (blue, green, red, reserved), for 8 bits only
// A file line is width x bytes-per-pixel bytes padded with zeros to a
// multiple of 4; lines run bottom first unless the height is negative.
// 16-bit files hold 5-5-5 pixels; the library's 16-bit pixels are 5-6-5,
// so both sides convert (green's lowest bit does not survive a save).
// The decoder needs a seekable file (the registry hands streams over as
// memory copies) and refuses a file too short for the lines it announces.
#pragma once
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"

namespace MirelGL {

// The checks every BMP reader of the engine makes of the first 54 bytes
// (file and information header): "BM", both reserved words 0, a pixel
// offset of at least 54 and an information header of 40 bytes. Depths and
// compressions are each reader's own.
bool mglCheckBitmapHeaders(const uint8_t* headers);
// Whether a colour table of 4-byte entries is the 256-entry identity grey
// (blue = green = red = index; the fourth byte is not looked at).
bool mglIsGreyRampTable(const uint8_t* table, uint32_t entries);

class MGLWindowsBitmapDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLWindowsBitmapDecoder, MGLImageDecoderInterface)
 public:
  MGLWindowsBitmapDecoder() = default;
  bool IsSupportedExtension(const char16_t* extension) override;  // "bmp"
  bool IsSupportedMIMEType(const char16_t* mimeType) override;    // "image/bmp"
  // 0, 1 for a file it does not read, or CreateBuffer's failure.
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;
};

class MGLWindowsBitmapEncoder : public MGLImageEncoderInterface {
  ZSL_DECLARE_CLASS(MGLWindowsBitmapEncoder, MGLImageEncoderInterface)
 public:
  MGLWindowsBitmapEncoder() = default;
  bool GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) override;
  bool IsSupportedMIMEType(const char16_t* mimeType) override;
  // 0 or 1; the image's pixels as they lie in memory (16 bits: 5-5-5).
  int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* mimeType,
                      const MGLImageEncodeParam* param) override;
};

}  // namespace MirelGL
