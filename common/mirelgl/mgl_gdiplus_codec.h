// The GDI+ image decoder and encoder. GDI+ is a Windows library; this
// platform has none, so both report a null library handle and the
// registries leave them out (their library-missing path).
#pragma once
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"

namespace MirelGL {

class MGLGdiplusImageDecoder : public MGLImageDecoderInterface {
  ZSL_DECLARE_CLASS(MGLGdiplusImageDecoder, MGLImageDecoderInterface)
 public:
  MGLGdiplusImageDecoder() = default;
  // The loaded library, null when it could not be loaded.
  void* GetLibraryHandle() const { return m_hModule; }
  int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) override;  // 1

 private:
  void* m_hModule = nullptr;
};

class MGLGdiplusImageEncoder : public MGLImageEncoderInterface {
  ZSL_DECLARE_CLASS(MGLGdiplusImageEncoder, MGLImageEncoderInterface)
 public:
  MGLGdiplusImageEncoder() = default;
  void* GetLibraryHandle() const { return m_hModule; }
  bool GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) override;  // false
  int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* mimeType,
                      uintptr_t param) override;  // 1

 private:
  void* m_hModule = nullptr;
};

}  // namespace MirelGL
