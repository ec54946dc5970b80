// MirelGL::MGLZRImageDecoder: the image registry's decoder of ZRI images
// and MZI movies. It reads the file's header records (Kolmo::MGLMediaFile),
// creates one image frame per frame of the file (lossy images at sizes
// raised to multiples of 16, then cast to their real size), and decodes
// the "ImageFrm" and "DiffeFrm" records of "Stream  " with a
// Kolmo::MGLImageDecoder, applying "Palette " records, the description's
// "hot-spot", the "Sequence" and an optional reference image.
//
// Frame references:
//   lossless "DiffeFrm" f: frame f - 1 is copied in and the record adds to
//     it byte by byte;
//   lossy: reference frames ("ImageFrm", and "DiffeFrm" without the
//     bidirectional bit 0x02 in the stream's second byte) predict from the
//     reference before them; a bidirectional "DiffeFrm" is stored before
//     the reference that follows it, so it waits (its record body kept)
//     until that reference is decoded and then predicts from both. The
//     frames keep their file order as their index.
// The first frame is always decoded as a key frame.
//
// Sizes from the file are bounded: sides within mglImageMaxSide, all
// frames together within mglImageMaxBlockBytes, the frame count by what
// the file can hold (8 bytes a frame),
// "Palette " at 1,024 bytes, the sequence table at 65,536 entries. The
// "reference-file" text is used only as a plain relative name (no "..",
// root, drive or scheme) of a regular file beside the decoded one.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_decoder.h"

namespace MirelGL {

class MGLZRImageDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLZRImageDecoder, MGLImageDecoderInterface)
 public:
  static constexpr uint32_t kMaxPaletteBytes = 1024;
  static constexpr uint32_t kMaxSequenceTable = 65536;
  static constexpr uint32_t kMinSequenceUnit = 8;  // milliseconds

  bool IsSupportedExtension(const char16_t* extension) override;  // "zri"
  bool IsSupportedMIMEType(const char16_t* mimeType) override;    // "image/x-zri"
  // 0, the media file's or the frame decoder's result, or 1 (a file
  // without image information, sizes out of bounds, no frame pixels).
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;

  // True for a name the "reference-file" rule accepts.
  static bool IsAcceptedReferenceName(const char16_t* name);
};

// destination += source (subtract: -=) per byte modulo 256 over the two
// buffers' common area: all four bytes of 32-bit pixels, else the first
// three. 0, the clipping's result, or 3 for pixels of fewer than 3 bytes or
// missing pixels.
int32_t mglAddImageBuffer(MGLImageBuffer* destination, const MGLImageBuffer* source);
int32_t mglSubtractImageBuffer(MGLImageBuffer* destination, const MGLImageBuffer* source);

}  // namespace MirelGL
