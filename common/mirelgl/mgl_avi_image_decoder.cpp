#include "common/mirelgl/mgl_avi_image_decoder.h"

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_string.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAVIImageDecoder, "MirelGL::MGLAVIImageDecoder")

bool MGLAVIImageDecoder::IsSupportedExtension(const char16_t* extension) {
  return extension && MSystem::SString::CompareTextNoCase(extension, u"avi") == 0;
}

bool MGLAVIImageDecoder::IsSupportedMIMEType(const char16_t* mimeType) {
  return mimeType && MSystem::SString::CompareTextNoCase(mimeType, u"video/avi") == 0;
}

int32_t MGLAVIImageDecoder::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) {
  if (!image) return 1;
  MGLWindowsAVIReader reader;
  if (reader.Open(file, false) != 0) return 1;
  const AVIStreamHeader* stream = reader.GetVideoStreamHeader();
  uint64_t frames = stream ? stream->length : reader.GetMainHeader().totalFrames;
  // Duration of the whole movie, even when fewer frames are made.
  int64_t duration;
  if (stream && stream->scale != 0) {
    duration = stream->rate == 0 ? 0 : int64_t(uint64_t(stream->length) * stream->scale * 1000 / stream->rate);
  } else {
    duration = int64_t(reader.GetVideoLength() * reader.GetMainHeader().microSecPerFrame / 1000);
  }
  MGLImageInfo format;
  if (reader.GetImageFormat(&format) != 0) return 1;
  uint64_t n = limit != 0 && limit < frames ? limit : frames;
  // The header's count is not trusted past the frames the file holds.
  n = reader.CountFrames(n);
  if (n == 0) return 1;
  // All frames together stay within one pixel block; a longer movie is
  // read in parts with a decode limit.
  if (n * uint64_t(format.pitchLine) * uint32_t(format.height) > mglImageMaxBlockBytes) return 1;
  if (image->CreateImage(format.width, format.height, format.format, format.depth, 0, uint32_t(n), duration) != 0)
    return 1;
  int32_t result = 0;
  for (uint32_t l = 0; l < n; ++l) {
    image->SelectFrame(l, 0);
    MGLImageInfo info;
    void* pixels = image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr);
    if (!pixels) {
      result = 1;
      continue;
    }
    if (reader.ReadFrame(info, pixels) != 0) result = 1;
    image->UnlockBuffer(MGLImageObject::lockWrite);
  }
  image->SelectFrame(0, 0);
  return result;
}

}  // namespace MirelGL
