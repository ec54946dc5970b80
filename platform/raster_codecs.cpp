// Dispatch of the raster codecs and the helpers they share.
//
// libpng and libjpeg report errors by longjmp. Every call into them lives
// in a function of raster_png.cpp or raster_jpeg.cpp that holds no object
// with a destructor between its setjmp and the library; memory those
// functions need is allocated by their callers, which free it whatever the
// outcome.
#include "platform/raster_codecs.h"

#include <cstring>

#include "platform/raster_codecs_internal.h"

namespace platform {

// Each signature is compared only when size covers it, so a short head yields none instead of a
// read past its end.
RasterKind DetectRasterKind(const uint8_t* head, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!head) return RasterKind::none;
  if (size >= 8 && std::memcmp(head, kPng, 8) == 0) return RasterKind::png;
  if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return RasterKind::jpeg;
  if (size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
    return RasterKind::gif;
  // The number 42 is stored in the byte order that the two letters announce: II puts its low byte
  // first, MM its high byte.
  if (size >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)))
    return RasterKind::tiff;
  return RasterKind::none;
}

namespace raster {

// One Read may deliver less than asked, so it is repeated until the buffer is full. An error or
// the end of the stream both show only as a smaller result, which the caller must compare with
// count.
uint32_t ReadStream(RasterStream* stream, void* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = 0;
    const int32_t r = stream->Read(static_cast<uint8_t*>(buffer) + done, count - done, &n);
    if (r < 0 || n == 0) break;
    done += n;
  }
  return done;
}

bool WriteStream(RasterStream* stream, const void* data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = 0;
    const int32_t r = stream->Write(static_cast<const uint8_t*>(data) + done, count - done, &n);
    // A write that takes no bytes counts as failure; otherwise the loop would never end.
    if (r < 0 || n == 0) return false;
    done += n;
  }
  return true;
}

bool FitsLimits(const RasterLimits& limits, int64_t width, int64_t height, uint64_t frames, uint32_t bytesPerPixel) {
  if (width <= 0 || height <= 0 || width > limits.maxSide || height > limits.maxSide) return false;
  const uint64_t one = uint64_t(width) * uint64_t(height) * bytesPerPixel;
  // Dividing the limit avoids the overflow that multiplying by frames could cause: with 1000 bytes
  // allowed and 3 frames, one frame may take 333. With frames 0 only the sides are checked.
  return frames == 0 || one <= limits.maxBytes / frames;
}

// The frame size comes from out itself, so its layout must be set before the call. Earlier frames
// are dropped and the new pixels start as zero.
bool AllocateFrames(RasterImage* out, uint32_t count) {
  const size_t bytes = out->Stride() * size_t(out->height);
  out->frames.clear();
  out->frames.resize(count);
  for (auto& frame : out->frames) frame.pixels.assign(bytes, 0);
  return true;
}

// Entries are opaque, with the index in all three colour channels: index 128 becomes 0xFF808080.
// The palette needs room for 256 entries.
void SetGrayRamp(uint32_t* palette, uint32_t* count) {
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
  *count = 256;
}

void GrayRamp(RasterImage::Frame& frame) { SetGrayRamp(frame.palette, &frame.paletteCount); }

// Writes 4 bytes for each pixel, so bgrx must hold 4 * width. A negative pitch works too: pixels
// then points at row 0 and later rows lie at lower addresses.
void ExpandRow(const RasterFrameView& frame, int32_t y, uint8_t* bgrx) {
  const uint8_t* row = frame.pixels + int64_t(frame.pitch) * y;
  const int32_t w = frame.width;
  auto putIndex = [&](int32_t x, uint32_t index) {
    // An index beyond the palette, or a missing palette, gives 0 in all four bytes rather than a
    // read out of bounds.
    const uint32_t e = index < frame.paletteCount && frame.palette ? frame.palette[index] : 0;
    std::memcpy(bgrx + 4 * size_t(x), &e, 4);
  };
  switch (frame.format) {
    case RasterPixelFormat::indexed1:
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts by 5.
      for (int32_t x = 0; x < w; ++x) putIndex(x, (row[x >> 3] >> (7 - (x & 7))) & 1);
      break;
    case RasterPixelFormat::indexed4:
      // Even pixels take the high half of the byte, odd ones the low half: x = 5 is the low half
      // of byte 2.
      for (int32_t x = 0; x < w; ++x) putIndex(x, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
      break;
    case RasterPixelFormat::indexed8:
      for (int32_t x = 0; x < w; ++x) putIndex(x, row[x]);
      break;
    case RasterPixelFormat::rgb555:
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
        const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        uint8_t* p = bgrx + 4 * size_t(x);
        // The top bits are repeated at the bottom so that the full range is reached: 31 becomes
        // 255 and 16 becomes 132, where a plain shift would stop at 248.
        p[0] = uint8_t((b << 3) | (b >> 2));
        p[1] = uint8_t((g << 3) | (g >> 2));
        p[2] = uint8_t((r << 3) | (r >> 2));
        p[3] = 0xFF;
      }
      break;
    case RasterPixelFormat::rgb24:
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = bgrx + 4 * size_t(x);
        p[0] = row[3 * x];
        p[1] = row[3 * x + 1];
        p[2] = row[3 * x + 2];
        p[3] = 0xFF;
      }
      break;
    case RasterPixelFormat::rgb32:
    case RasterPixelFormat::argb32:
      // The fourth byte is copied as it stands, for rgb32 as well, whereas the formats above set
      // it to 0xFF.
      std::memcpy(bgrx, row, size_t(w) * 4);
      break;
  }
}

uint32_t IndexBits(RasterPixelFormat format) {
  switch (format) {
    case RasterPixelFormat::indexed1: return 1;
    case RasterPixelFormat::indexed4: return 4;
    case RasterPixelFormat::indexed8: return 8;
    default: return 0;
  }
}

// Gives one byte per pixel, not checked against the palette. Formats without an index would fall
// into the 8 bit case, so callers must pass an indexed frame.
void IndexRow(const RasterFrameView& frame, int32_t y, uint8_t* indices) {
  const uint8_t* row = frame.pixels + int64_t(frame.pitch) * y;
  for (int32_t x = 0; x < frame.width; ++x) {
    switch (frame.format) {
      case RasterPixelFormat::indexed1: indices[x] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
      case RasterPixelFormat::indexed4: indices[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
      default: indices[x] = row[x]; break;
    }
  }
}

// True means that a pixel's value is its grey level, so the palette can be left out. The flag
// alone is not enough: the colours are compared as well, ignoring their top byte.
bool IsGrayRamp(const RasterFrameView& frame) {
  if (frame.format != RasterPixelFormat::indexed8 || !(frame.paletteFlags & rasterPaletteGrayScale)) return false;
  if (!frame.palette || frame.paletteCount == 0) return false;
  for (uint32_t i = 0; i < frame.paletteCount; ++i)
    if ((frame.palette[i] & 0xFFFFFF) != ((i << 16) | (i << 8) | i)) return false;
  // Indices past the palette would have no grey level of their own.
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.pixels + int64_t(frame.pitch) * y;
    for (int32_t x = 0; x < frame.width; ++x)
      if (row[x] >= frame.paletteCount) return false;
  }
  return true;
}

// Reads every pixel of an indexed frame; a palette covering them all needs the result plus one
// entries.
uint32_t MaxIndex(const RasterFrameView& frame) {
  std::vector<uint8_t> indices(size_t(frame.width));
  uint32_t most = 0;
  for (int32_t y = 0; y < frame.height; ++y) {
    IndexRow(frame, y, indices.data());
    for (uint8_t i : indices) most = i > most ? i : most;
  }
  return most;
}

// Makes sure a row fits in the pitch, whichever its sign. Partial bytes round up: 10 pixels of 1
// bit need (10 + 7) / 8 = 2 bytes. The 64 bit arithmetic keeps wide rows and the negated pitch
// from overflowing.
bool ValidFrame(const RasterFrameView& frame) {
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels) return false;
  uint32_t bits = 0;
  switch (frame.format) {
    case RasterPixelFormat::indexed1: bits = 1; break;
    case RasterPixelFormat::indexed4: bits = 4; break;
    case RasterPixelFormat::indexed8: bits = 8; break;
    case RasterPixelFormat::rgb555: bits = 16; break;
    case RasterPixelFormat::rgb24: bits = 24; break;
    default: bits = 32; break;
  }
  const int64_t rowBytes = (int64_t(frame.width) * bits + 7) / 8;
  const int64_t pitch = frame.pitch < 0 ? -int64_t(frame.pitch) : frame.pitch;
  return pitch >= rowBytes;
}

}  // namespace raster

namespace {

// The sink of a decode into memory.
class MemorySink final : public RasterSink {
 public:
  explicit MemorySink(RasterImage* out) : m_out(out) {}
  // The layout is copied first because AllocateFrames computes the frame size from it. Until this
  // has run there are no frames and LockFrame returns null.
  bool Begin(const RasterImage& layout, uint32_t frames, RasterFill) override {
    m_out->flags = layout.flags;
    m_out->width = layout.width;
    m_out->height = layout.height;
    return raster::AllocateFrames(m_out, frames);
  }
  // Hands out the frame's own memory, so the decoder writes straight into the result and
  // UnlockFrame has nothing to copy. The palette is copied, cut to 256 entries; with a null
  // palette only the count is stored.
  uint8_t* LockFrame(uint32_t index, const uint32_t* palette, uint32_t count, int64_t* pitch) override {
    if (index >= m_out->frames.size()) return nullptr;
    RasterImage::Frame& frame = m_out->frames[index];
    frame.paletteCount = count < 256 ? count : 256;
    if (palette) std::memcpy(frame.palette, palette, size_t(frame.paletteCount) * 4);
    *pitch = int64_t(m_out->Stride());
    return frame.pixels.data();
  }
  void UnlockFrame(uint32_t, int32_t) override {}

 private:
  RasterImage* m_out;
};

}  // namespace

// The result is reset before decoding, so nothing of an earlier image survives a failure.
int32_t DecodeRaster(RasterStream* stream, const RasterLimits& limits, RasterImage* out) {
  if (!out) return 1;
  *out = RasterImage();
  MemorySink sink(out);
  return DecodeRaster(stream, limits, &sink);
}

int32_t DecodeRaster(RasterStream* stream, const RasterLimits& limits, RasterSink* out) {
  if (!stream || !out) return 1;
  uint64_t start = 0;
  // A seek by 0 only asks for the position; the image may begin in the middle of the stream.
  if (stream->Seek(0, streamSeekCurrent, &start) != streamOK) return 1;
  uint8_t head[8] = {};
  const uint32_t n = raster::ReadStream(stream, head, sizeof(head));
  // The codecs get the stream back at the image's first byte, signature included.
  if (stream->Seek(int64_t(start), streamSeekSet, nullptr) != streamOK) return 1;
  switch (DetectRasterKind(head, n)) {
    case RasterKind::png: return raster::DecodePng(stream, limits, out);
    case RasterKind::jpeg: return raster::DecodeJpeg(stream, limits, out);
    case RasterKind::gif: return raster::DecodeGif(stream, limits, out);
    case RasterKind::tiff: return raster::DecodeTiff(stream, limits, out);
    default: return 1;
  }
}

RasterEncoder::RasterEncoder(RasterKind kind, RasterStream* stream, int32_t quality)
    : m_kind(kind), m_stream(stream), m_quality(quality) {}

// Closes a TIFF that was begun but never finished; the result of that close is lost, so callers
// who need it must call Finish.
RasterEncoder::~RasterEncoder() {
  if (m_tiff) raster::TiffClose(m_tiff);
}

// PNG, JPEG and GIF are written whole here and ignore multiFrame. A TIFF stays open for AddFrame
// when multiFrame is set, and is otherwise finished at once.
int32_t RasterEncoder::Begin(const RasterFrameView& frame, bool multiFrame) {
  if (!m_stream || !raster::ValidFrame(frame)) return 1;
  switch (m_kind) {
    case RasterKind::png: return raster::EncodePng(m_stream, frame);
    // A negative quality selects 75.
    case RasterKind::jpeg: return raster::EncodeJpeg(m_stream, frame, m_quality < 0 ? 75 : m_quality);
    case RasterKind::gif: return raster::EncodeGif(m_stream, frame);
    case RasterKind::tiff: {
      m_tiff = raster::TiffOpenForWriting(m_stream);
      if (!m_tiff) return 1;
      if (raster::TiffWriteFrame(m_tiff, frame) != 0) {
        m_failed = true;
        return 1;
      }
      return multiFrame ? 0 : Finish();
    }
    default: return 1;
  }
}

// Works only between a TIFF Begin with multiFrame and Finish. A failed write bars all later
// frames, while an invalid frame is merely refused and leaves the encoder usable.
int32_t RasterEncoder::AddFrame(const RasterFrameView& frame) {
  if (!m_tiff || m_failed || !raster::ValidFrame(frame)) return 1;
  if (raster::TiffWriteFrame(m_tiff, frame) != 0) {
    m_failed = true;
    return 1;
  }
  return 0;
}

// Without an open TIFF this succeeds for the other kinds, which have nothing left to write, and
// fails for TIFF, so a second call fails too.
int32_t RasterEncoder::Finish() {
  if (!m_tiff) return m_kind == RasterKind::tiff ? 1 : 0;
  const int32_t result = raster::TiffClose(m_tiff);
  // Cleared so that the destructor does not close it again.
  m_tiff = nullptr;
  // An earlier failed frame makes the whole file a failure even when the close succeeds.
  return m_failed ? 1 : result;
}

}  // namespace platform
