// MirelGL::MGLGdiplusImageDecoder: the image decoder of the system raster
// formats (the codec table of GdiplusBinding). The file is read whole into
// memory and decoded by platform/raster_codecs straight into a multi-frame
// image object, in the format that matches the bitmap:
//
//   bitmap has                    image format                       depth
//   premultiplied alpha           formatARGB                         32
//   straight alpha                formatARGB | NoProductOfAlpha      32
//   grey palette                  formatGray                         8
//   palette with alpha            formatRGB | Palette | Alpha        8
//   palette                       formatRGB | Palette                8
//   none of these                 formatRGB                          32
//
// Frames last 66 ms each; a frame limit (0: all) keeps the first ones.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_gdiplus_binding.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "platform/raster_codecs.h"

namespace MirelGL {

class MGLGdiplusImageDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLGdiplusImageDecoder, MGLImageDecoderInterface)
 public:
  static constexpr int64_t frameMilliseconds = 66;

  MGLGdiplusImageDecoder();
  ~MGLGdiplusImageDecoder() override;

  // The bound codec table, null when it is empty.
  void* GetLibraryHandle() const { return m_binding.library; }
  const GdiplusBinding& GetBinding() const { return m_binding; }

  bool IsLoadableFileExtension(const char16_t* extension);
  bool IsLoadableMIMEType(const char16_t* mimeType);
  bool IsSupportedExtension(const char16_t* extension) override { return IsLoadableFileExtension(extension); }
  bool IsSupportedMIMEType(const char16_t* mimeType) override { return IsLoadableMIMEType(mimeType); }
  // Decodes from the file's current position to its end. 0 or 1.
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;

  // The copy of a bitmap decoded into memory into the image object. 0 or 1.
  static int32_t ConvertBitmap(MGLImageObject* image, const platform::RasterImage& bitmap);

 private:
  GdiplusBinding m_binding;
};

}  // namespace MirelGL
