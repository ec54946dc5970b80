// The system raster codecs: PNG (libpng), JPEG (libjpeg-turbo), GIF
// (giflib) and TIFF (libtiff), read and written through a RasterStream.
//
// A decoded image is a RasterImage: one pixel layout for every frame,
// either 8-bit palette indices (with a palette per frame) or 32-bit pixels
// laid out as little-endian 0xAARRGGBB words. Its flags state the facts
// that the engine's format choice needs:
//   rasterPremultiplied  32-bit pixels with premultiplied alpha
//   rasterAlpha          32-bit pixels with straight alpha
//   rasterIndexed        8-bit indices; with rasterPaletteGray the palette
//                        is the grey ramp (index = level), with
//                        rasterPaletteAlpha some entry is not opaque
//   none of these        32-bit opaque pixels (alpha 255)
//
// Every size is checked against the caller's limits before any pixel
// memory is taken: a side above maxSide, or frames whose pixels together
// pass maxBytes, fail the decode. Corrupt or truncated data fails too;
// nothing is printed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster_stream.h"

namespace platform {

enum class RasterKind : uint32_t { none, jpeg, gif, tiff, png };

// The kind named by the first bytes (8 are enough); none when unknown.
RasterKind DetectRasterKind(const uint8_t* head, size_t size);

constexpr uint32_t rasterAlpha = 0x1;
constexpr uint32_t rasterPremultiplied = 0x2;
constexpr uint32_t rasterIndexed = 0x4;
constexpr uint32_t rasterPaletteGray = 0x8;
constexpr uint32_t rasterPaletteAlpha = 0x10;

struct RasterLimits {
  int32_t maxSide = 32768;
  uint64_t maxBytes = uint64_t(1) << 31;
  uint32_t maxFrames = 0;  // 0: every frame
};

class RasterImage {
 public:
  struct Frame {
    std::vector<uint8_t> pixels;
    uint32_t palette[256] = {};
    uint32_t paletteCount = 0;
  };

  uint32_t flags = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Frame> frames;

  uint32_t BytesPerPixel() const { return (flags & rasterIndexed) ? 1 : 4; }
  size_t Stride() const { return size_t(width) * BytesPerPixel(); }
};

// How a codec writes the frames it locks.
enum class RasterFill : uint32_t {
  any,      // any part in any order, maybe not all of it: frames start cleared
  topDown,  // whole rows (Stride() bytes) from the top, nothing else; the
            // unlock tells how many were written, so frames need not be
            // cleared first
};

// Where decoded pixels go. Begin comes once with the layout (the
// RasterImage fields, frames empty), the frame count and the way the codec
// fills frames; then each frame is locked in order, written whole
// (Stride() bytes per row) and unlocked, also when decoding fails in
// between. A false Begin or a null lock fails the decode.
class RasterSink {
 public:
  virtual bool Begin(const RasterImage& layout, uint32_t frames, RasterFill fill) = 0;
  // The first row's pixels and the distance to the next row.
  virtual uint8_t* LockFrame(uint32_t index, const uint32_t* palette, uint32_t paletteCount, int64_t* pitch) = 0;
  // rowsWritten: with RasterFill::topDown, the rows from the top that were
  // written whole (fewer than the height when decoding failed); else 0.
  virtual void UnlockFrame(uint32_t index, int32_t rowsWritten) = 0;

 protected:
  ~RasterSink() = default;
};

// 0 on success, 1 on any failure (what was written stays).
int32_t DecodeRaster(RasterStream* stream, const RasterLimits& limits, RasterSink* sink);
// The same into memory (out is left partly filled on failure).
int32_t DecodeRaster(RasterStream* stream, const RasterLimits& limits, RasterImage* out);

// Pixel layouts a frame to encode may have (32-bit ones as 0xAARRGGBB
// words, 24-bit as B, G, R bytes, 16-bit as X1R5G5B5 words).
enum class RasterPixelFormat : uint32_t { indexed1, indexed4, indexed8, rgb555, rgb24, rgb32, argb32 };

// Palette flags of a frame to encode.
constexpr uint32_t rasterPaletteHasAlpha = 0x1;
constexpr uint32_t rasterPaletteGrayScale = 0x2;

// One frame to encode; the pixels are only read, and must stay as they
// are until the call that takes the frame returns.
struct RasterFrameView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // bytes from a row to the next; negative walks upwards
  const uint8_t* pixels = nullptr;
  RasterPixelFormat format = RasterPixelFormat::rgb32;
  const uint32_t* palette = nullptr;
  uint32_t paletteCount = 0;
  uint32_t paletteFlags = 0;
};

// Writes one file frame by frame: the first frame at Begin, further pages
// (TIFF only) with AddFrame, and Finish ends the file.
class RasterEncoder {
 public:
  // quality 0 to 100, or -1 for the codec's default (JPEG: 75).
  RasterEncoder(RasterKind kind, RasterStream* stream, int32_t quality);
  ~RasterEncoder();
  RasterEncoder(const RasterEncoder&) = delete;
  RasterEncoder& operator=(const RasterEncoder&) = delete;

  // multiFrame: more frames will follow (TIFF keeps the file open). 0 or 1.
  int32_t Begin(const RasterFrameView& frame, bool multiFrame);
  // A further page; 1 for a kind that has no pages.
  int32_t AddFrame(const RasterFrameView& frame);
  int32_t Finish();

 private:
  RasterKind m_kind;
  RasterStream* m_stream;
  int32_t m_quality;
  void* m_tiff = nullptr;
  bool m_failed = false;
};

}  // namespace platform
