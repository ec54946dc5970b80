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
    // Palette alpha is straight, as PNG stores it.
    if (flags & platform::rasterPaletteAlpha)
      return {formatRGB | formatFlagPalette | formatFlagAlpha | formatFlagNoProductOfAlpha, 8};
    return {formatRGB | formatFlagPalette, 8};
  }
  return {formatRGB, 32};
}

// Decoded frames go straight into the image object: the buffer is made
// for all frames at Begin, and each frame is selected, given its palette
// and locked for writing while the codec fills its rows.
//
// A single frame from a codec that writes whole rows from the top is made
// without clearing: the rows it wrote are settled at the unlock, which
// clears the rest (rows it did not reach, and the padding up to the
// pitch). A frame never unlocked is cleared whole when the sink goes.
class ImageSink final : public platform::RasterSink {
 public:
  explicit ImageSink(MGLImageObject* image) : m_image(image) {}
  ~ImageSink() { ClearUnwritten(0); }
  ImageSink(const ImageSink&) = delete;
  ImageSink& operator=(const ImageSink&) = delete;

  bool Begin(const platform::RasterImage& layout, uint32_t frames, platform::RasterFill fill) override {
    m_choice = ChooseFormat(layout.flags);
    m_width = layout.width;
    m_height = layout.height;
    m_bytesPerPixel = int32_t(layout.BytesPerPixel());
    MGLImageInfo info;
    info.format = m_choice.format;
    info.depth = m_choice.depth;
    info.width = layout.width;
    info.height = layout.height;
    const int64_t msec = int64_t(frames) * MGLGdiplusImageDecoder::frameMilliseconds;
    // A failed creation shows when the first frame cannot be locked.
    if (fill != platform::RasterFill::topDown || frames != 1) {
      m_image->CreateBuffer(info, 0, frames, msec);
      return true;
    }
    {
      MGLUnclearedPixelScope uncleared;
      m_image->CreateBuffer(info, 0, frames, msec);
    }
    MGLImageBuffer* buffer = m_image->GetBuffer();
    MGLImageBuffer* root = buffer ? mglGetRootImageBuffer(buffer) : nullptr;
    if (!root || !root->pixels) return true;
    m_block = root->pixels;
    m_blockPitch = root->info.pitchLine;
    m_blockRows = root->info.height;
    // Rows can only be settled one by one in a block of the bitmap's shape.
    if (root->info.width != m_width || root->info.height != m_height || root->info.pitchPixel != m_bytesPerPixel ||
        m_blockPitch < int64_t(m_width) * m_bytesPerPixel)
      ClearUnwritten(0);
    return true;
  }

  uint8_t* LockFrame(uint32_t index, const uint32_t* palette, uint32_t count, int64_t* pitch) override {
    m_image->SelectFrame(index, 0);
    if (m_choice.format & formatFlagPalette) {
      if (count == 0) return nullptr;
      m_image->SetPaletteTable(palette, count);
    }
    MGLImageInfo locked;
    auto* pixels = static_cast<uint8_t*>(m_image->LockBuffer(&locked, MGLImageObject::lockWrite, nullptr));
    if (!pixels) return nullptr;
    // The codec writes whole rows of the bitmap's size.
    if (locked.width < m_width || locked.height < m_height || locked.pitchPixel != m_bytesPerPixel) {
      m_image->UnlockBuffer(MGLImageObject::lockWrite);
      return nullptr;
    }
    *pitch = locked.pitchLine;
    return pixels;
  }

  void UnlockFrame(uint32_t, int32_t rowsWritten) override {
    ClearUnwritten(rowsWritten);
    m_image->UnlockBuffer(MGLImageObject::lockWrite);
  }

 private:
  // Clears an uncleared block but for its first rows (their padding
  // included); nothing once the block is settled.
  void ClearUnwritten(int32_t rows) {
    if (!m_block) return;
    const int64_t stride = int64_t(m_width) * m_bytesPerPixel;
    rows = rows < 0 ? 0 : (rows > m_blockRows ? m_blockRows : rows);
    if (m_blockPitch > stride)
      for (int32_t y = 0; y < rows; ++y) std::memset(m_block + m_blockPitch * y + stride, 0, size_t(m_blockPitch - stride));
    std::memset(m_block + m_blockPitch * rows, 0, size_t(m_blockPitch * (m_blockRows - rows)));
    m_block = nullptr;
  }

  MGLImageObject* m_image;
  FormatChoice m_choice{};
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_bytesPerPixel = 0;
  uint8_t* m_block = nullptr;  // an uncleared pixel block not yet settled
  int64_t m_blockPitch = 0;
  int32_t m_blockRows = 0;
};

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
  ImageSink sink(image);
  auto* stream = new SStreamCOMInterface(memory, false);
  const int32_t decoded = platform::DecodeRaster(stream, limits, &sink);
  stream->Release();
  return decoded;
}

int32_t MGLGdiplusImageDecoder::ConvertBitmap(MGLImageObject* image, const platform::RasterImage& bitmap) {
  if (!image || bitmap.frames.empty() || bitmap.width <= 0 || bitmap.height <= 0) return 1;
  ImageSink sink(image);
  sink.Begin(bitmap, static_cast<uint32_t>(bitmap.frames.size()), platform::RasterFill::any);
  const size_t stride = bitmap.Stride();
  for (uint32_t i = 0; i < bitmap.frames.size(); ++i) {
    const platform::RasterImage::Frame& frame = bitmap.frames[i];
    int64_t pitch = 0;
    uint8_t* pixels = sink.LockFrame(i, frame.palette, frame.paletteCount, &pitch);
    if (!pixels) return 1;
    for (int32_t y = 0; y < bitmap.height; ++y)
      std::memcpy(pixels + pitch * y, frame.pixels.data() + stride * size_t(y), stride);
    sink.UnlockFrame(i, 0);
  }
  return 0;
}

}  // namespace MirelGL
