#include "common/mirelgl/mgl_psd_image_decoder.h"

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "kolmo/psd_file_reader.h"
#include "system/s_string.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLPSDImageDecoder, "MirelGL::MGLPSDImageDecoder")

namespace {

// Frames of a layered document follow each other at this interval.
constexpr int64_t kLayerFrameMilliseconds = 33;

// The one-frame image a layer is read into before it is placed.
class LayerImage : public MGLImageObject {
 public:
  ~LayerImage() override { mglReleaseImageBuffer(m_buffer); }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t, int64_t) override {
    mglReleaseImageBuffer(m_buffer);
    m_buffer = mglAllocateImageBuffer(info, mglMakeBufferFlags(flags));
    return m_buffer ? 0 : 1;
  }
  uint64_t GetBufferFlags() override { return mglGetImageBufferFlags(m_buffer); }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
  MGLImageBuffer* GetBuffer() override { return m_buffer; }
  int32_t GetImageInfo(MGLImageInfo* info) override {
    if (!m_buffer) return 1;
    *info = m_buffer->info;
    return 0;
  }
  void* LockBuffer(MGLImageInfo* info, int32_t, const MGLImageRect*) override {
    if (!m_buffer || !m_buffer->pixels) return nullptr;
    *info = m_buffer->info;
    return m_buffer->pixels;
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }

 private:
  MGLImageBuffer* m_buffer = nullptr;
};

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
    LayerImage layer;
    if (reader.ReadLayerImage(&layer, i) != 0) {
      result = 1;
      continue;
    }
    image->SelectFrame(i, 0);
    MGLImageBuffer target;
    MGLImageBufferLock lock(image, target, MGLImageObject::lockReadWrite);
    if (!lock.IsLocked() || !layer.GetBuffer()) {
      result = 1;
      continue;
    }
    // A layer outside the canvas leaves nothing to draw: not a failure.
    int32_t r = mglConvertImageBuffer(&target, layer.GetBuffer(), info.x, info.y, nullptr);
    if (r != mglResultOK && r != mglResultNothing) result = 1;
  }
  image->SelectFrame(0, 0);
  return result;
}

}  // namespace MirelGL
