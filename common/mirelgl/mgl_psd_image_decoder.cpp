#include "common/mirelgl/mgl_psd_image_decoder.h"

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "kolmo/psd_file_reader.h"
#include "system/s_string.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLPSDImageDecoder, "MirelGL::MGLPSDImageDecoder")

namespace {

// Frames of a layered document follow each other at this interval.
constexpr int64_t kLayerFrameMilliseconds = 33;

}  // namespace

bool MGLPSDImageDecoder::IsSupportedExtension(const char16_t* extension) {
  return extension && MSystem::SString::CompareTextNoCase(extension, u"psd") == 0;
}

bool MGLPSDImageDecoder::IsSupportedMIMEType(const char16_t* mimeType) {
  return mimeType && MSystem::SString::CompareTextNoCase(mimeType, u"image/x-photoshop") == 0;
}

int32_t MGLPSDImageDecoder::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) {
  if (!image) return 1;
  PSD::FileReader reader;
  if (reader.Open(file) != 0) return 1;
  uint32_t count = reader.GetLayerCount();
  if (count == 0) return reader.ReadMergedImage(image);
  uint32_t n = limit != 0 && limit < count ? limit : count;
  PSD::FILE_HEADER header;
  reader.GetFileHeader(&header);
  // The canvas holds n frames of 32 bits: its sides are checked as a
  // layer's are, and all frames together stay within one pixel block.
  uint64_t width = header.GetWidth(), height = header.GetHeight();
  if (width > PSD::maxSide || height > PSD::maxSide || uint64_t(n) * width * height * 4 > mglImageMaxBlockBytes)
    return 1;
  if (image->CreateImage(int32_t(header.GetWidth()), int32_t(header.GetHeight()), formatARGB, 32, 0, n,
                         int64_t(n) * kLayerFrameMilliseconds) != 0)
    return 1;
  int32_t result = 0;
  for (uint32_t i = 0; i < n; ++i) {
    PSD::LAYER_INFO info;
    if (reader.GetLayerInfo(&info, i) != 0) info.x = info.y = 0;
    // Group records have empty rectangles: their frames stay empty.
    if (info.width == 0 || info.height == 0) continue;
    MGLImage layer;
    if (reader.ReadLayerImage(&layer, i) != 0) {
      result = 1;
      continue;
    }
    image->SelectFrame(i, 0);
    MGLImageBuffer source, target;
    MGLImageBufferLock from(&layer, source, MGLImageObject::lockRead);
    MGLImageBufferLock to(image, target, MGLImageObject::lockReadWrite);
    if (!from.IsLocked() || !to.IsLocked()) {
      result = 1;
      continue;
    }
    // A layer outside the canvas leaves nothing to draw: not a failure.
    int32_t r = mglConvertImageBuffer(&target, &source, info.x, info.y, nullptr);
    if (r != mglResultOK && r != mglResultNothing) result = 1;
  }
  image->SelectFrame(0, 0);
  return result;
}

}  // namespace MirelGL
