#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"

#include <cstring>

#include "common/mirelgl/media/mgl_stream_com_interface.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_smart_buffer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLGdiplusImageDecoder, "MirelGL::MGLGdiplusImageDecoder")

namespace {

struct FormatChoice {
  uint32_t format;
  uint32_t depth;
};

FormatChoice ChooseFormat(uint32_t flags) {
  if (flags & platform::rasterPremultiplied) return {formatARGB, 32};
  if (flags & platform::rasterAlpha) return {formatARGB | formatFlagNoProductOfAlpha, 32};
  if (flags & platform::rasterIndexed) {
    if (flags & platform::rasterPaletteGray) return {formatGray, 8};
    if (flags & platform::rasterPaletteAlpha) return {formatRGB | formatFlagPalette | formatFlagAlpha, 8};
    return {formatRGB | formatFlagPalette, 8};
  }
  return {formatRGB, 32};
}

}  // namespace

MGLGdiplusImageDecoder::MGLGdiplusImageDecoder() { m_binding.Load(); }

MGLGdiplusImageDecoder::~MGLGdiplusImageDecoder() { m_binding.Unload(); }

bool MGLGdiplusImageDecoder::IsLoadableFileExtension(const char16_t* extension) {
  return m_binding.FindDecoderByExtension(extension, nullptr);
}

bool MGLGdiplusImageDecoder::IsLoadableMIMEType(const char16_t* mimeType) {
  return m_binding.FindDecoderByMIMEType(mimeType, nullptr);
}

int32_t MGLGdiplusImageDecoder::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) {
  if (!image || !file) return 1;
  // A file that cannot tell its length (a pipe) is buffered whole first.
  MSystem::SSmartBuffer buffered;
  MSystem::SFileInterface* source = file;
  if (!file->IsSeekable() || static_cast<int64_t>(file->GetLength()) < 0) {
    if (buffered.ReadFrom(file, -1) < 0) return 1;
    buffered.Seek(0, 0);
    source = &buffered;
  }
  // The rest of the file from its position, in memory; a short read fails.
  MSystem::SSmartBuffer copy;
  MSystem::SFileInterface* memory = source;
  if (source != &buffered) {
    const uint64_t length = source->GetLength();
    const uint64_t position = source->GetPosition();
    const uint64_t rest = length > position ? length - position : 0;
    if (rest == 0 || rest > uint64_t(INT32_MAX)) return 1;
    if (copy.ReadFrom(source, static_cast<int32_t>(rest)) != static_cast<int32_t>(rest)) return 1;
    copy.Seek(0, 0);
    memory = &copy;
  }
  if (memory->GetLength() == 0) return 1;

  uint32_t count = 0;
  const GdiplusCodecInfo* rows = m_binding.GetDecoderList(&count);
  if (!rows) return 1;
  uint8_t head[8] = {};
  const uint32_t headBytes = memory->Read(head, sizeof(head));
  memory->Seek(0, 0);
  const platform::RasterKind kind = platform::DetectRasterKind(head, headBytes);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i) listed = listed || rows[i].kind == kind;
  if (!listed) return 1;

  platform::RasterLimits limits;
  limits.maxSide = mglImageMaxSide;
  limits.maxBytes = mglImageMaxBlockBytes;
  limits.maxFrames = limit;
  platform::RasterImage bitmap;
  auto* stream = new SStreamCOMInterface(memory, false);
  const int32_t decoded = platform::DecodeRaster(stream, limits, &bitmap);
  stream->Release();
  if (decoded != 0) return 1;
  return ConvertBitmap(image, bitmap);
}

int32_t MGLGdiplusImageDecoder::ConvertBitmap(MGLImageObject* image, const platform::RasterImage& bitmap) {
  if (!image || bitmap.frames.empty() || bitmap.width <= 0 || bitmap.height <= 0) return 1;
  const FormatChoice choice = ChooseFormat(bitmap.flags);
  const uint32_t n = static_cast<uint32_t>(bitmap.frames.size());
  MGLImageInfo info;
  info.format = choice.format;
  info.depth = choice.depth;
  info.width = bitmap.width;
  info.height = bitmap.height;
  image->CreateBuffer(info, 0, n, int64_t(n) * frameMilliseconds);
  const size_t stride = bitmap.Stride();
  for (uint32_t i = 0; i < n; ++i) {
    const platform::RasterImage::Frame& frame = bitmap.frames[i];
    image->SelectFrame(i, 0);
    if (choice.format & formatFlagPalette) {
      if (frame.paletteCount == 0) return 1;
      image->SetPaletteTable(frame.palette, frame.paletteCount);
    }
    MGLImageInfo locked;
    auto* pixels = static_cast<uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockWrite, nullptr));
    if (!pixels) return 1;
    const int32_t width = locked.width < bitmap.width ? locked.width : bitmap.width;
    const int32_t height = locked.height < bitmap.height ? locked.height : bitmap.height;
    const size_t rowBytes = size_t(width > 0 ? width : 0) * size_t(locked.pitchPixel > 0 ? locked.pitchPixel : 0);
    if (rowBytes <= stride) {
      for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixels + int64_t(locked.pitchLine) * y, frame.pixels.data() + stride * size_t(y), rowBytes);
    }
    image->UnlockBuffer(MGLImageObject::lockWrite);
    if (rowBytes > stride) return 1;
  }
  return 0;
}

}  // namespace MirelGL
