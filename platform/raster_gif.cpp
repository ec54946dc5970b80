// GIF through giflib.
//
// Decoding walks the records once without decoding pixels, to check every
// frame against the limits (the LZW data of a tiny file can stand for
// huge frames), then rewinds and reads the whole file with DGifSlurp. The
// frames are composed on the logical screen following each frame's
// disposal, and each goes to the sink as it is composed:
//  - when every frame draws with the same colour table (its local map, else
//    the global one) and the same transparent index, as palette indices
//    with that table, the transparent entry's alpha 0;
//  - otherwise as 0xAARRGGBB words, each frame's pixels through its own
//    table, so that pixels left from earlier frames keep the colours they
//    were drawn with; straight alpha when some frame has a transparent
//    index (transparent pixels are 0), else opaque.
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

// The opaque colour of an index through a map: past the map black, and
// without any map the index as a grey level.
uint32_t MapColor(const ColorMapObject* map, int index) {
  if (!map || !map->Colors) return 0xFF000000u | (uint32_t(index) * 0x010101u);
  if (index >= map->ColorCount) return 0xFF000000u;
  const GifColorType& c = map->Colors[index];
  return 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
}

const ColorMapObject* MapOf(const GifFileType* gif, uint32_t frame) {
  const ColorMapObject* local = gif->SavedImages[frame].ImageDesc.ColorMap;
  return local ? local : gif->SColorMap;
}

bool SameMap(const ColorMapObject* a, const ColorMapObject* b) {
  if (!a || !b || !a->Colors || !b->Colors) return (!a || !a->Colors) && (!b || !b->Colors);
  return a->ColorCount == b->ColorCount &&
         std::memcmp(a->Colors, b->Colors, sizeof(GifColorType) * size_t(a->ColorCount)) == 0;
}

GraphicsControlBlock ControlOf(GifFileType* gif, uint32_t frame) {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, int(frame), &gcb);
  return gcb;
}

// Composes the frames with pixels of type Pixel (an index or a colour):
// pixel (frame, index) gives a frame's pixel, clear (transparent index
// given) the background a disposal leaves, frame (index, canvas) hands a
// composed frame on.
template <typename Pixel, typename PixelOf, typename ClearOf, typename Emit>
int32_t Compose(GifFileType* gif, uint32_t count, int32_t width, int32_t height, PixelOf pixelOf, ClearOf clearOf,
                Emit emit) {
  std::vector<Pixel> canvas(size_t(width) * size_t(height), clearOf(ControlOf(gif, 0).TransparentColor));
  std::vector<Pixel> saved;
  Pixel table[256];
  for (uint32_t i = 0; i < count; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GraphicsControlBlock gcb = ControlOf(gif, i);
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    const GifImageDesc& d = image.ImageDesc;
    for (int k = 0; k < 256; ++k) table[k] = pixelOf(i, k);
    for (int32_t y = 0; y < d.Height; ++y) {
      const int32_t cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      const GifByteType* src = image.RasterBits + size_t(y) * size_t(d.Width);
      Pixel* dst = canvas.data() + size_t(width) * size_t(cy);
      for (int32_t x = 0; x < d.Width; ++x) {
        const int32_t cx = d.Left + x;
        if (cx < 0 || cx >= width || src[x] == gcb.TransparentColor) continue;
        dst[cx] = table[src[x]];
      }
    }
    if (!emit(i, canvas)) return 1;
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      const Pixel background = clearOf(gcb.TransparentColor);
      for (int32_t y = d.Top; y < d.Top + d.Height && y < height; ++y)
        for (int32_t x = d.Left; x < d.Left + d.Width && x < width; ++x)
          if (y >= 0 && x >= 0) canvas[size_t(width) * size_t(y) + size_t(x)] = background;
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas.swap(saved);
    }
  }
  return 0;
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
  // Indices keep their colours only under one table and one transparent
  // index.
  bool shared = true, transparent = false;
  const int clear0 = ControlOf(gif, 0).TransparentColor;
  for (uint32_t i = 0; i < count; ++i) {
    if (!gif->SavedImages[i].RasterBits) return 1;
    const int clear = ControlOf(gif, i).TransparentColor;
    shared = shared && SameMap(MapOf(gif, 0), MapOf(gif, i)) && clear == clear0;
    transparent = transparent || clear != NO_TRANSPARENT_COLOR;
  }
  RasterImage layout;
  layout.width = width;
  layout.height = height;
  if (shared) {
    // The one table, its transparent entry clear.
    layout.flags = rasterIndexed | (transparent ? rasterPaletteAlpha : 0);
    if (!sink->Begin(layout, count, RasterFill::any)) return 1;
    const ColorMapObject* map = MapOf(gif, 0);
    return Compose<uint8_t>(
        gif, count, width, height, [](uint32_t, int k) { return uint8_t(k); },
        [&](int clear) { return uint8_t(clear != NO_TRANSPARENT_COLOR ? clear : gif->SBackGroundColor); },
        [&](uint32_t i, const std::vector<uint8_t>& canvas) {
          RasterImage::Frame palette;
          const int clear = ControlOf(gif, i).TransparentColor;
          const int entries = map && map->Colors ? (map->ColorCount < 256 ? map->ColorCount : 256) : 0;
          for (int k = 0; k < entries; ++k) palette.palette[k] = MapColor(map, k) & (k == clear ? 0x00FFFFFFu : ~0u);
          palette.paletteCount = uint32_t(entries);
          if (entries == 0) GrayRamp(palette);
          SinkFrame frame(sink, i, palette.palette, palette.paletteCount);
          if (!frame.pixels) return false;
          for (int32_t y = 0; y < height; ++y)
            std::memcpy(frame.Row(y), canvas.data() + size_t(width) * size_t(y), size_t(width));
          return true;
        });
  }
  layout.flags = transparent ? rasterAlpha : 0;
  if (!FitsLimits(limits, width, height, count, 4)) return 1;
  if (!sink->Begin(layout, count, RasterFill::any)) return 1;
  return Compose<uint32_t>(
      gif, count, width, height, [&](uint32_t i, int k) { return MapColor(MapOf(gif, i), k); },
      [&](int clear) { return clear != NO_TRANSPARENT_COLOR ? 0u : MapColor(gif->SColorMap, gif->SBackGroundColor); },
      [&](uint32_t i, const std::vector<uint32_t>& canvas) {
        SinkFrame frame(sink, i, nullptr, 0);
        if (!frame.pixels) return false;
        for (int32_t y = 0; y < height; ++y)
          std::memcpy(frame.Row(y), canvas.data() + size_t(width) * size_t(y), size_t(width) * 4);
        return true;
      });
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
