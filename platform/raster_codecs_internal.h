// The per-library halves of raster_codecs.cpp and the helpers they share.
#pragma once
#include <cstdint>

#include "platform/raster_codecs.h"

namespace platform::raster {

// Reads until count bytes or the end; the count read.
uint32_t ReadStream(RasterStream* stream, void* buffer, uint32_t count);
// True when every byte went out.
bool WriteStream(RasterStream* stream, const void* data, uint32_t count);

// Sides within maxSide and frames x width x height x bytes within maxBytes.
bool FitsLimits(const RasterLimits& limits, int64_t width, int64_t height, uint64_t frames, uint32_t bytesPerPixel);
// count frames of the image's width, height and pixel size, zeroed.
bool AllocateFrames(RasterImage* out, uint32_t count);
void GrayRamp(RasterImage::Frame& frame);
// The 256-entry grey ramp.
void SetGrayRamp(uint32_t* palette, uint32_t* count);

// One frame of a sink, locked for its lifetime (pixels null when the sink
// refused it).
class SinkFrame {
 public:
  SinkFrame(RasterSink* sink, uint32_t index, const uint32_t* palette, uint32_t count)
      : m_sink(sink), m_index(index) {
    pixels = sink->LockFrame(index, palette, count, &pitch);
  }
  ~SinkFrame() {
    if (pixels) m_sink->UnlockFrame(m_index, rowsWritten);
  }
  SinkFrame(const SinkFrame&) = delete;
  SinkFrame& operator=(const SinkFrame&) = delete;
  uint8_t* Row(int32_t y) const { return pixels + pitch * y; }

  uint8_t* pixels = nullptr;
  int64_t pitch = 0;
  int32_t rowsWritten = 0;  // whole rows from the top, for RasterFill::topDown

 private:
  RasterSink* m_sink;
  uint32_t m_index;
};

// Frame helpers for the encoders: a row as 0xAARRGGBB words (palette and
// narrower pixels expanded), a row of indices (one byte each), the bits of
// an indexed format (0 for others), whether an 8-bit frame is a grey ramp,
// the largest index used, and whether the view is well formed.
void ExpandRow(const RasterFrameView& frame, int32_t y, uint8_t* bgrx);
void IndexRow(const RasterFrameView& frame, int32_t y, uint8_t* indices);
uint32_t IndexBits(RasterPixelFormat format);
bool IsGrayRamp(const RasterFrameView& frame);
uint32_t MaxIndex(const RasterFrameView& frame);
bool ValidFrame(const RasterFrameView& frame);

int32_t DecodePng(RasterStream* stream, const RasterLimits& limits, RasterSink* sink);
int32_t DecodeJpeg(RasterStream* stream, const RasterLimits& limits, RasterSink* sink);
int32_t DecodeGif(RasterStream* stream, const RasterLimits& limits, RasterSink* sink);
int32_t DecodeTiff(RasterStream* stream, const RasterLimits& limits, RasterSink* sink);

int32_t EncodePng(RasterStream* stream, const RasterFrameView& frame);
int32_t EncodeJpeg(RasterStream* stream, const RasterFrameView& frame, int32_t quality);
int32_t EncodeGif(RasterStream* stream, const RasterFrameView& frame);
void* TiffOpenForWriting(RasterStream* stream);
int32_t TiffWriteFrame(void* tiff, const RasterFrameView& frame);
int32_t TiffClose(void* tiff);  // 0 when the file was completed

}  // namespace platform::raster
