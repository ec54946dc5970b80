// GIF through giflib.
//
// Decoding walks the records once without decoding pixels, to check every
// frame against the limits (the LZW data of a tiny file can stand for
// huge frames), then rewinds and reads the whole file with DGifSlurp. The
// frames are composed on the logical screen as palette indices, following
// each frame's disposal; each composed frame carries the palette of the
// frame drawn last (its local map, else the global one), with the
// transparent entry's alpha 0, and goes to the sink as it is composed.
#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "platform/raster_codecs_internal.h"

namespace platform::raster {

namespace {

int GifRead(GifFileType* gif, GifByteType* data, int length) {
  if (length <= 0) return 0;
  return int(ReadStream(static_cast<RasterStream*>(gif->UserData), data, uint32_t(length)));
}

int GifWrite(GifFileType* gif, const GifByteType* data, int length) {
  if (length <= 0) return 0;
  return WriteStream(static_cast<RasterStream*>(gif->UserData), data, uint32_t(length)) ? length : 0;
}

struct GifCloser {
  GifFileType* gif = nullptr;
  ~GifCloser() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};

// Frame count and total frame pixels, walking the records; false for a
// broken file or a frame past the limits.
bool ScanGif(RasterStream* stream, const RasterLimits& limits, uint32_t* frames, int32_t* screenW, int32_t* screenH) {
  int error = 0;
  GifCloser file;
  file.gif = DGifOpen(stream, GifRead, &error);
  if (!file.gif) return false;
  *screenW = file.gif->SWidth;
  *screenH = file.gif->SHeight;
  uint64_t total = 0;
  uint32_t count = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(file.gif, &type) == GIF_ERROR) return false;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(file.gif) == GIF_ERROR) return false;
      const GifImageDesc& d = file.gif->Image;
      if (!FitsLimits(limits, d.Width, d.Height, 1, 1)) return false;
      total += uint64_t(d.Width) * uint64_t(d.Height);
      if (total > limits.maxBytes) return false;
      ++count;
      int codeSize = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(file.gif, &codeSize, &block) == GIF_ERROR) return false;
      while (block)
        if (DGifGetCodeNext(file.gif, &block) == GIF_ERROR) return false;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(file.gif, &code, &block) == GIF_ERROR) return false;
      while (block)
        if (DGifGetExtensionNext(file.gif, &block) == GIF_ERROR) return false;
    } else {
      return false;
    }
  }
  *frames = count;
  return count > 0;
}

void LoadMap(const ColorMapObject* map, int transparent, RasterImage::Frame& frame) {
  frame.paletteCount = 0;
  if (!map || !map->Colors) return;
  const int count = map->ColorCount < 256 ? map->ColorCount : 256;
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    const uint32_t alpha = i == transparent ? 0u : 0xFFu;
    frame.palette[i] = (alpha << 24) | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
  }
  frame.paletteCount = uint32_t(count);
}

}  // namespace

int32_t DecodeGif(RasterStream* stream, const RasterLimits& limits, RasterSink* sink) {
  uint64_t start = 0;
  if (stream->Seek(0, streamSeekCurrent, &start) != streamOK) return 1;
  uint32_t frames = 0;
  int32_t width = 0, height = 0;
  if (!ScanGif(stream, limits, &frames, &width, &height)) return 1;
  if (stream->Seek(int64_t(start), streamSeekSet, nullptr) != streamOK) return 1;
  const uint32_t kept = limits.maxFrames && limits.maxFrames < frames ? limits.maxFrames : frames;
  if (!FitsLimits(limits, width, height, kept, 1)) return 1;

  int error = 0;
  GifCloser file;
  file.gif = DGifOpen(stream, GifRead, &error);
  if (!file.gif || DGifSlurp(file.gif) == GIF_ERROR || file.gif->ImageCount <= 0) return 1;
  GifFileType* gif = file.gif;
  const uint32_t count = kept < uint32_t(gif->ImageCount) ? kept : uint32_t(gif->ImageCount);
  RasterImage layout;
  layout.flags = rasterIndexed;
  layout.width = width;
  layout.height = height;
  for (uint32_t i = 0; i < count; ++i) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, int(i), &gcb);
    if (gcb.TransparentColor != NO_TRANSPARENT_COLOR) layout.flags |= rasterPaletteAlpha;
    if (!gif->SavedImages[i].RasterBits) return 1;
  }
  if (!sink->Begin(layout, count, RasterFill::any)) return 1;

  const size_t stride = size_t(width);
  std::vector<uint8_t> canvas(stride * size_t(height));
  std::vector<uint8_t> saved;
  GraphicsControlBlock first{};
  first.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &first);
  std::memset(canvas.data(),
              first.TransparentColor != NO_TRANSPARENT_COLOR ? first.TransparentColor : gif->SBackGroundColor,
              canvas.size());
  for (uint32_t i = 0; i < count; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, int(i), &gcb);
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    const GifImageDesc& d = image.ImageDesc;
    for (int32_t y = 0; y < d.Height; ++y) {
      const int32_t cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      const GifByteType* src = image.RasterBits + size_t(y) * size_t(d.Width);
      uint8_t* dst = canvas.data() + stride * size_t(cy);
      for (int32_t x = 0; x < d.Width; ++x) {
        const int32_t cx = d.Left + x;
        if (cx < 0 || cx >= width || src[x] == gcb.TransparentColor) continue;
        dst[cx] = src[x];
      }
    }
    RasterImage::Frame palette;
    LoadMap(d.ColorMap ? d.ColorMap : gif->SColorMap, gcb.TransparentColor, palette);
    if (palette.paletteCount == 0) GrayRamp(palette);
    {
      SinkFrame frame(sink, i, palette.palette, palette.paletteCount);
      if (!frame.pixels) return 1;
      for (int32_t y = 0; y < height; ++y) std::memcpy(frame.Row(y), canvas.data() + stride * size_t(y), stride);
    }
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      const uint8_t background =
          uint8_t(gcb.TransparentColor != NO_TRANSPARENT_COLOR ? gcb.TransparentColor : gif->SBackGroundColor);
      for (int32_t y = d.Top; y < d.Top + d.Height && y < height; ++y)
        for (int32_t x = d.Left; x < d.Left + d.Width && x < width; ++x)
          if (y >= 0 && x >= 0) canvas[stride * size_t(y) + size_t(x)] = background;
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas.swap(saved);
    }
  }
  return 0;
}

int32_t EncodeGif(RasterStream* stream, const RasterFrameView& frame) {
  const uint32_t bits = IndexBits(frame.format);
  if (!bits) return 1;
  uint32_t count = frame.palette ? frame.paletteCount : 0;
  if (count > (1u << bits)) count = 1u << bits;
  const uint32_t used = MaxIndex(frame) + 1;
  const uint32_t entries = used > count ? used : count;
  const int mapBits = GifBitSize(int(entries));
  ColorMapObject* map = GifMakeMapObject(1 << mapBits, nullptr);
  if (!map) return 1;
  int transparent = NO_TRANSPARENT_COLOR;
  for (uint32_t i = 0; i < uint32_t(map->ColorCount); ++i) {
    const uint32_t e = i < count ? frame.palette[i] : 0;
    map->Colors[i] = GifColorType{GifByteType(e >> 16), GifByteType(e >> 8), GifByteType(e)};
    if (i < count && transparent == NO_TRANSPARENT_COLOR && (frame.paletteFlags & rasterPaletteHasAlpha) &&
        (e >> 24) == 0)
      transparent = int(i);
  }
  int error = 0;
  GifFileType* gif = EGifOpen(stream, GifWrite, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return 1;
  }
  bool ok = true;
  EGifSetGifVersion(gif, transparent != NO_TRANSPARENT_COLOR);
  ok = EGifPutScreenDesc(gif, frame.width, frame.height, mapBits, 0, map) != GIF_ERROR;
  if (ok && transparent != NO_TRANSPARENT_COLOR) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = transparent;
    GifByteType extension[4];
    const size_t n = EGifGCBToExtension(&gcb, extension);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), extension) != GIF_ERROR;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr) != GIF_ERROR;
  std::vector<GifPixelType> line(size_t(frame.width));
  for (int32_t y = 0; ok && y < frame.height; ++y) {
    IndexRow(frame, y, line.data());
    ok = EGifPutLine(gif, line.data(), frame.width) != GIF_ERROR;
  }
  // Closing writes the trailer and frees the file record (and the map it copied).
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  return ok ? 0 : 1;
}

}  // namespace platform::raster
