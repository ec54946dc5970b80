// MirelGL::MGLGdiplusImageEncoder: the image encoder of the system raster
// formats (the codec table of GdiplusBinding), chosen by MIME type.
//
// Each frame of the image is read under a read lock that is held until the
// frame has been written; the first frame starts the file on a stream over
// the engine file, further frames are added as pages (TIFF only: for the
// other formats a second frame fails the save).
//
// Frame pixel formats, by the image's format type and depth:
//   RGB, Gray, BGR, YUV, HSB   1, 4, 8: indexed   16: RGB555   24: RGB
//                              32: ARGB with formatFlagAlpha, else RGB
//   formatZ                    any: ARGB
// Anything else cannot be saved (1). Palettes: with formatFlagClipping every
// entry is opaque except the transparent index, which becomes 0; with
// formatFlagAlpha entries are kept; otherwise entries are opaque, flagged
// grey for formatGray.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_gdiplus_binding.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "platform/raster_codecs.h"

namespace MirelGL {

// The encode parameter record; with flagQuality its quality runs 0 to 256.
using ImageEncodeParam = MGLImageEncodeParam;

// Save flags passed with multi-frame saves.
constexpr uint32_t gdiplusSaveMultiFrame = 18;
constexpr uint32_t gdiplusSaveFlush = 20;
constexpr uint32_t gdiplusSaveFrameDimensionPage = 23;

class MGLGdiplusImageEncoder : public MGLImageEncoderInterface {
  ZSL_DECLARE_CLASS(MGLGdiplusImageEncoder, MGLImageEncoderInterface)
 public:
  MGLGdiplusImageEncoder();
  ~MGLGdiplusImageEncoder() override;

  void* GetLibraryHandle() const { return m_binding.library; }
  const GdiplusBinding& GetBinding() const { return m_binding; }

  bool GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) override;
  bool IsSavableMIMEType(const char16_t* mimeType);
  bool IsSupportedMIMEType(const char16_t* mimeType) override { return IsSavableMIMEType(mimeType); }
  int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* mimeType,
                      const MGLImageEncodeParam* param) override;

  // The quality a record asks for (0 to 100), or -1 when it gives none.
  static int32_t QualityOf(const ImageEncodeParam* param);
  // The frame pixel format of a format word and depth; false when none.
  static bool PixelFormatOf(uint32_t format, uint32_t depth, platform::RasterPixelFormat* out);
  // The palette of a frame by the format's rules; the palette flags.
  static uint32_t BuildPalette(const MGLImageInfo& info, const uint32_t* entries, uint32_t count, uint32_t* out);

  // Save flags passed by the last EncodeImage, in order (for checking).
  const uint32_t* GetLastSaveFlags(uint32_t* count) const {
    *count = m_saveFlagCount;
    return m_saveFlags;
  }

 private:
  GdiplusBinding m_binding;
  uint32_t m_saveFlags[8] = {};
  uint32_t m_saveFlagCount = 0;
  void NoteSaveFlag(uint32_t flag);
};

}  // namespace MirelGL
