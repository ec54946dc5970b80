/*
 * Writes the frames of an image object to a file with the encoder listed for a MIME type.
 * EncodeImage turns the type into a class id and then a codec row, and walks the frames: each is
 * selected, locked, described by a view and given to the encoder. FrameLock builds that view with
 * PixelFormatOf and BuildPalette, so the pixels, the format and the palette follow the same image
 * info. The loop ends at the first failure, and the stream is released on that way out too.
 */
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"

#include "common/mirelgl/media/mgl_stream_com_interface.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_straight_pixels.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLGdiplusImageEncoder, "MirelGL::MGLGdiplusImageEncoder")

namespace {

// One frame locked for reading: the view refers to the image's pixels,
// which stay locked until the frame has been written, or to their copy in
// straight 32-bit form (the files hold straight colours).
class FrameLock {
 public:
  explicit FrameLock(MGLImageObject* image) : m_image(image) {}
  ~FrameLock() {
    if (m_locked) m_image->UnlockBuffer(MGLImageObject::lockRead);
  }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

  // 0 with the view filled; 1 without pixels or pixel format.
  int32_t Lock(platform::RasterFrameView* view) {
    MGLImageInfo info;
    auto* pixels = static_cast<const uint8_t*>(m_image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
    if (!pixels) return 1;
    // Set before the checks below: a frame refused for its format or its pixels has already been
    // locked, and the destructor must still unlock it.
    m_locked = true;
    if (!MGLGdiplusImageEncoder::PixelFormatOf(info.format, info.depth, &view->format)) return 1;
    uint32_t entries[256];
    // A count of 0 leaves entries unfilled, so Take gets null then. The later uses cut the count
    // to 256, the size of both arrays.
    const uint32_t count = m_image->GetPaletteTable(entries, 256);
    if (m_straight.Take(info, pixels, count ? entries : nullptr) != 0) return 1;
    view->width = info.width;
    view->height = info.height;
    view->pitch = m_straight.pitch;
    // The view points into the image or into m_straight, and its palette into m_palette, so it
    // must not be used after this object is gone.
    view->pixels = m_straight.pixels;
    // Works on entries in place, so it has to run before BuildPalette copies them.
    MGLStraightPixels::StraightenPalette(info, entries, count > 256 ? 256 : count);
    view->paletteFlags = MGLGdiplusImageEncoder::BuildPalette(info, entries, count > 256 ? 256 : count, m_palette);
    view->paletteCount = count > 256 ? 256 : count;
    // With the table built here, a pixel value of 128 stands for 0xFF808080.
    if (view->paletteCount == 0 && (info.format & formatTypeMask) == formatGray) {
      // A grey image without a table reads its values as levels.
      for (uint32_t i = 0; i < 256; ++i) m_palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
      view->paletteCount = 256;
      view->paletteFlags = platform::rasterPaletteGrayScale;
    }
    view->palette = view->paletteCount ? m_palette : nullptr;
    return 0;
  }

 private:
  MGLImageObject* m_image;
  bool m_locked = false;
  uint32_t m_palette[256] = {};
  MGLStraightPixels m_straight;
};

}  // namespace

MGLGdiplusImageEncoder::MGLGdiplusImageEncoder() { m_binding.Load(); }

MGLGdiplusImageEncoder::~MGLGdiplusImageEncoder() { m_binding.Unload(); }

bool MGLGdiplusImageEncoder::GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) {
  return m_binding.FindEncoderByExtension(extension, mimeType, nullptr);
}

bool MGLGdiplusImageEncoder::IsSavableMIMEType(const char16_t* mimeType) {
  return m_binding.FindEncoderByMIMEType(mimeType, nullptr);
}

// The shift by 8 divides by 256 and rounds down: 256 gives 100, 128 gives 50, 255 gives 99. The
// product is taken in 64 bits so that a large value cannot wrap before it is cut to 100.
int32_t MGLGdiplusImageEncoder::QualityOf(const ImageEncodeParam* param) {
  if (!param || !(param->flags & ImageEncodeParam::flagQuality)) return -1;
  const uint32_t q = static_cast<uint32_t>((uint64_t(param->quality) * 100) >> 8);
  return static_cast<int32_t>(q > 100 ? 100 : q);
}

// When it returns false, out is left untouched. Z images are answered before the depth is looked
// at.
bool MGLGdiplusImageEncoder::PixelFormatOf(uint32_t format, uint32_t depth, platform::RasterPixelFormat* out) {
  const uint32_t type = format & formatTypeMask;
  if (type == formatZ) {
    *out = platform::RasterPixelFormat::argb32;
    return true;
  }
  if (type != formatRGB && type != formatGray && type != formatBGR && type != formatYUV && type != formatHSB)
    return false;
  MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  const bool alpha = (format & formatFlagAlpha) != 0;
  // Converted frames reach the codec as straight 32-bit words.
  if ((depth == 16 || depth == 24 || depth == 32) && MGLStraightPixels::NeedsCopy(info)) {
    *out = alpha ? platform::RasterPixelFormat::argb32 : platform::RasterPixelFormat::rgb32;
    return true;
  }
  // Depth 16 has no case here, so it can be saved only by way of the converted formats above.
  switch (depth) {
    case 1: *out = platform::RasterPixelFormat::indexed1; return true;
    case 4: *out = platform::RasterPixelFormat::indexed4; return true;
    case 8: *out = platform::RasterPixelFormat::indexed8; return true;
    case 24: *out = platform::RasterPixelFormat::rgb24; return true;
    case 32: *out = alpha ? platform::RasterPixelFormat::argb32 : platform::RasterPixelFormat::rgb32; return true;
    default: return false;
  }
}

// Clipping is tested first and wins over the alpha flag. With colorClip 3, entry 3 becomes 0 and
// the others opaque; an index at or past count matches no entry, but the alpha flag is still
// returned.
uint32_t MGLGdiplusImageEncoder::BuildPalette(const MGLImageInfo& info, const uint32_t* entries, uint32_t count,
                                              uint32_t* out) {
  if (info.format & formatFlagClipping) {
    for (uint32_t i = 0; i < count; ++i) out[i] = i == info.colorClip ? 0u : (entries[i] | 0xFF000000u);
    return platform::rasterPaletteHasAlpha;
  }
  if (info.format & formatFlagAlpha) {
    for (uint32_t i = 0; i < count; ++i) out[i] = entries[i];
    return platform::rasterPaletteHasAlpha;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = entries[i] | 0xFF000000u;
  return (info.format & formatTypeMask) == formatGray ? platform::rasterPaletteGrayScale : 0;
}

// The first eight flags are stored, while the count goes on: a save of ten frames counts eleven
// flags.
void MGLGdiplusImageEncoder::NoteSaveFlag(uint32_t flag) {
  if (m_saveFlagCount < 8) m_saveFlags[m_saveFlagCount] = flag;
  ++m_saveFlagCount;
}

int32_t MGLGdiplusImageEncoder::EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image,
                                            const char16_t* mimeType, const MGLImageEncodeParam* param) {
  // Cleared before the argument checks, so a call refused early reports no flags from the save
  // before it.
  m_saveFlagCount = 0;
  if (!file || !image) return 1;
  GdiplusGuid classId;
  if (!m_binding.FindEncoderByMIMEType(mimeType, &classId)) return 1;
  uint32_t count = 0;
  const GdiplusCodecInfo* rows = m_binding.GetEncoderList(&count);
  const GdiplusCodecInfo* row = GdiplusBinding::FindRow(rows, count, classId);
  if (!row) return 1;
  // An image that keeps one picture and no frame list (a smart image, a
  // render target) is one frame: its picture as it stands. An image
  // without pixels fails at the lock below, before anything is written.
  const uint32_t frames = image->GetFrameCount();
  const uint32_t pictures = frames ? frames : 1;

  // From here every path must reach the Release below, which is why a failed lock breaks out of
  // the loop instead of returning.
  auto* stream = new SStreamCOMInterface(file, false);
  platform::RasterEncoder encoder(row->kind, stream, QualityOf(param));
  int32_t result = 0;
  const bool multiFrame = pictures >= 2;
  for (uint32_t i = 0; result == 0 && i < pictures; ++i) {
    if (frames) image->SelectFrame(i, 0);
    // Lives for one pass of the loop: the frame is unlocked after the encoder has taken it and
    // before the next SelectFrame.
    FrameLock lock(image);
    platform::RasterFrameView view;
    if (lock.Lock(&view) != 0) {
      result = 1;
      break;
    }
    if (i == 0) {
      // Three frames record 18, 23, 23 and, at the end, 20.
      if (multiFrame) NoteSaveFlag(gdiplusSaveMultiFrame);
      result = encoder.Begin(view, multiFrame);
    } else {
      NoteSaveFlag(gdiplusSaveFrameDimensionPage);
      result = encoder.AddFrame(view);
    }
  }
  // A single picture is done after Begin: no flag is noted and Finish is not called.
  if (result == 0 && multiFrame) {
    NoteSaveFlag(gdiplusSaveFlush);
    result = encoder.Finish();
  }
  stream->Release();
  return result;
}

}  // namespace MirelGL
