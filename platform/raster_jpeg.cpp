// JPEG through libjpeg-turbo. The source and destination managers move
// bytes through the RasterStream; the end of the data before the image
// is complete is an error (no grey fill). The functions that call libjpeg
// (JpegHeader, JpegPixels, JpegWrite) set the jump target and hold no C++
// object; their buffers come from their callers.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/raster_codecs_internal.h"

namespace platform::raster {

namespace {

// Bytes moved per stream call in both directions. The callers' vectors are allocated with this
// size, and DestinationInit and DestinationEmpty report it to libjpeg as free space, so the two
// must stay equal.
constexpr uint32_t kBufferBytes = 65536;

// mgr has to stay the first member: libjpeg passes back only the pointer to it, and JpegErrorExit
// casts that to the whole struct to reach jump. JpegSource and JpegDestination rely on the same
// layout.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in whichever function last
// called setjmp on this buffer, so that function must still be running.
void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegMessage(j_common_ptr) {}

struct JpegSource {
  jpeg_source_mgr mgr;
  RasterStream* stream;
  JOCTET* buffer;
};

void SourceInit(j_decompress_ptr) {}
boolean SourceFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  const uint32_t n = ReadStream(src->stream, src->buffer, kBufferBytes);
  // ERREXIT leaves through JpegErrorExit, so an empty buffer is never handed back to libjpeg. A
  // short read that is not empty is fine.
  if (n == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->mgr.next_input_byte = src->buffer;
  src->mgr.bytes_in_buffer = n;
  return TRUE;
}
// A skip may run past the buffered bytes. With 100 bytes left and count 70000, it drops the 100,
// refills and drops 65536, then refills again and drops the last 4364. At the end of the data
// SourceFill jumps out, so the loop cannot spin. A count of zero or less does nothing.
void SourceSkip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  while (count > 0) {
    if (src->mgr.bytes_in_buffer == 0) SourceFill(cinfo);
    const size_t n = size_t(count) < src->mgr.bytes_in_buffer ? size_t(count) : src->mgr.bytes_in_buffer;
    src->mgr.next_input_byte += n;
    src->mgr.bytes_in_buffer -= n;
    count -= long(n);
  }
}
void SourceTerm(j_decompress_ptr) {}

struct JpegDestination {
  jpeg_destination_mgr mgr;
  RasterStream* stream;
  JOCTET* buffer;
};

void DestinationInit(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
  dst->mgr.next_output_byte = dst->buffer;
  dst->mgr.free_in_buffer = kBufferBytes;
}
boolean DestinationEmpty(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
  // Writes the whole buffer and ignores free_in_buffer, because libjpeg calls this when the buffer
  // is full and does not promise that the manager's fields are current then.
  if (!WriteStream(dst->stream, dst->buffer, kBufferBytes)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dst->mgr.next_output_byte = dst->buffer;
  dst->mgr.free_in_buffer = kBufferBytes;
  return TRUE;
}
// Writes what is left since the last full buffer. For a file of 70000 bytes, DestinationEmpty sent
// 65536 and this sends 4464.
void DestinationTerm(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
  const uint32_t n = uint32_t(kBufferBytes - dst->mgr.free_in_buffer);
  if (n && !WriteStream(dst->stream, dst->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JpegReadSession {
  jpeg_decompress_struct cinfo;
  JpegError error;
  JpegSource source;
  bool cmyk;
  bool adobe;
};

// Reads the header and picks the output layout without decoding pixels, so that DecodeJpeg can
// check the size before the sink is asked for memory. 1 means that libjpeg jumped out.
int32_t JpegHeader(JpegReadSession* s) {
  // Each function that calls libjpeg arms the jump again, since a jump into a function that has
  // already returned is undefined.
  if (setjmp(s->error.jump)) return 1;
  jpeg_read_header(&s->cinfo, TRUE);
  const J_COLOR_SPACE space = s->cinfo.jpeg_color_space;
  if (space == JCS_GRAYSCALE) {
    s->cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (space == JCS_CMYK || space == JCS_YCCK) {
    // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB. The inks therefore
    // arrive as four bytes per pixel, and DecodeJpeg converts them.
    s->cinfo.out_color_space = JCS_CMYK;
    s->cmyk = true;
    s->adobe = s->cinfo.saw_Adobe_marker != 0;
  } else {
    // The libjpeg-turbo order B, G, R, A with alpha filled as 255, which read as a little-endian
    // word is 0xFFRRGGBB.
    s->cinfo.out_color_space = JCS_EXT_BGRA;
  }
  // Fills output_width, output_height and output_components now; otherwise they would be known
  // only after jpeg_start_decompress.
  jpeg_calc_output_dimensions(&s->cinfo);
  return 0;
}

int32_t JpegPixels(JpegReadSession* s, JSAMPARRAY rows, uint32_t height) {
  if (setjmp(s->error.jump)) return 1;
  jpeg_start_decompress(&s->cinfo);
  // rows has exactly height entries, so a different output height would index past it.
  if (s->cinfo.output_height != height) return 1;
  // One call may deliver fewer rows than asked for, so the loop goes by output_scanline, which
  // libjpeg advances.
  while (s->cinfo.output_scanline < s->cinfo.output_height)
    jpeg_read_scanlines(&s->cinfo, rows + s->cinfo.output_scanline, s->cinfo.output_height - s->cinfo.output_scanline);
  return 0;
}

struct JpegWriteSession {
  jpeg_compress_struct cinfo;
  JpegError error;
  JpegDestination destination;
};

int32_t JpegWrite(JpegWriteSession* s, uint32_t width, uint32_t height, int components, J_COLOR_SPACE space,
                  int quality, JSAMPARRAY rows) {
  if (setjmp(s->error.jump)) return 1;
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  s->cinfo.input_components = components;
  s->cinfo.in_color_space = space;
  // Needs in_color_space to be set already, and resets the quality tables, so the quality call has
  // to follow it.
  jpeg_set_defaults(&s->cinfo);
  // Tables kept to 8 bits (a baseline file), as other writers keep them:
  // below 25 percent the scaled tables would pass 255 and make an extended
  // file that is coarser than the peers' and that baseline readers refuse.
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  jpeg_start_compress(&s->cinfo, TRUE);
  while (s->cinfo.next_scanline < height)
    jpeg_write_scanlines(&s->cinfo, rows + s->cinfo.next_scanline, height - s->cinfo.next_scanline);
  // Flushes the entropy coder and ends in DestinationTerm; without it the tail of the file would
  // stay in the buffer.
  jpeg_finish_compress(&s->cinfo);
  return 0;
}

}  // namespace

int32_t DecodeJpeg(RasterStream* stream, const RasterLimits& limits, RasterSink* sink) {
  std::vector<JOCTET> buffer(kBufferBytes);
  JpegReadSession s{};
  s.cinfo.err = jpeg_std_error(&s.error.mgr);
  s.error.mgr.error_exit = JpegErrorExit;
  s.error.mgr.output_message = JpegMessage;
  if (setjmp(s.error.jump)) return 1;  // jpeg_create_decompress itself may fail
  // Clears the struct except for err, so err is set before this call and the memory limit and src
  // after it.
  jpeg_create_decompress(&s.cinfo);
  // Progressive files keep every coefficient: no more than the pixels' cap.
  s.cinfo.mem->max_memory_to_use = long(limits.maxBytes);
  s.source.stream = stream;
  s.source.buffer = buffer.data();
  s.source.mgr.init_source = SourceInit;
  s.source.mgr.fill_input_buffer = SourceFill;
  s.source.mgr.skip_input_data = SourceSkip;
  s.source.mgr.resync_to_restart = jpeg_resync_to_restart;
  s.source.mgr.term_source = SourceTerm;
  s.cinfo.src = &s.source.mgr;
  int32_t result = 1;
  if (JpegHeader(&s) == 0) {
    const bool gray = s.cinfo.out_color_space == JCS_GRAYSCALE;
    RasterImage layout;
    // A grey sample is its own index into the ramp, so grey files need one byte per pixel and no
    // conversion.
    layout.flags = gray ? (rasterIndexed | rasterPaletteGray) : 0;
    layout.width = int32_t(s.cinfo.output_width);
    layout.height = int32_t(s.cinfo.output_height);
    uint32_t palette[256];
    uint32_t paletteCount = 0;
    if (gray) SetGrayRamp(palette, &paletteCount);
    // The order matters: limits first, then a check that libjpeg's pixel size equals the layout's,
    // so that rows cannot overrun the stride, and only then does the sink hear of the image.
    if (FitsLimits(limits, layout.width, layout.height, 1, layout.BytesPerPixel()) &&
        uint32_t(s.cinfo.output_components) == layout.BytesPerPixel() && sink->Begin(layout, 1, RasterFill::topDown)) {
      // The frame is unlocked at the end of this scope, so the ink conversion below has to stay
      // inside it.
      SinkFrame frame(sink, 0, palette, paletteCount);
      if (frame.pixels) {
        std::vector<JSAMPROW> rows(size_t(layout.height));
        for (int32_t y = 0; y < layout.height; ++y) rows[y] = frame.Row(y);
        result = JpegPixels(&s, rows.data(), uint32_t(layout.height));
        // libjpeg counts a row once it is complete, also when it stopped.
        frame.rowsWritten = result == 0 ? layout.height
                                        : int32_t(std::min(s.cinfo.output_scanline, JDIMENSION(layout.height)));
        if (result == 0 && s.cmyk) {
          // Ink to light: Adobe's files store the inks inverted.
          for (int32_t row = 0; row < layout.height; ++row) {
            uint8_t* p = frame.Row(row);
            for (int32_t x = 0; x < layout.width; ++x, p += 4) {
              uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
              // After this, 255 means no ink in both variants. Adobe bytes 255, 0, 0, 255 and
              // plain bytes 0, 255, 255, 0 both give blue 0, green 0, red 255. The conversion is
              // in place, which works because all four inks are read before the first write.
              if (!s.adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
              p[0] = uint8_t(y * k / 255);
              p[1] = uint8_t(m * k / 255);
              p[2] = uint8_t(c * k / 255);
              p[3] = 0xFF;
            }
          }
        }
      }
    }
  }
  jpeg_destroy_decompress(&s.cinfo);
  return result;
}

int32_t EncodeJpeg(RasterStream* stream, const RasterFrameView& frame, int32_t quality) {
  const uint32_t width = uint32_t(frame.width), height = uint32_t(frame.height);
  std::vector<JSAMPROW> rows(height);
  std::vector<uint8_t> converted;
  // The fourth byte is ignored, so the alpha of argb32 pixels is dropped without blending.
  J_COLOR_SPACE space = JCS_EXT_BGRX;
  int components = 4;
  if (frame.format == RasterPixelFormat::rgb32 || frame.format == RasterPixelFormat::argb32 ||
      frame.format == RasterPixelFormat::rgb24) {
    if (frame.format == RasterPixelFormat::rgb24) space = JCS_EXT_BGR, components = 3;
    for (uint32_t y = 0; y < height; ++y)
      rows[y] = const_cast<JSAMPROW>(frame.pixels + int64_t(frame.pitch) * int64_t(y));
  } else {
    const size_t stride = size_t(width) * 4;
    // Sized once before any row pointer is taken; a later resize could move the data and leave the
    // pointers dangling.
    converted.resize(stride * height);
    for (uint32_t y = 0; y < height; ++y) {
      ExpandRow(frame, int32_t(y), converted.data() + stride * y);
      rows[y] = converted.data() + stride * y;
    }
  }
  std::vector<JOCTET> buffer(kBufferBytes);
  JpegWriteSession s{};
  s.cinfo.err = jpeg_std_error(&s.error.mgr);
  s.error.mgr.error_exit = JpegErrorExit;
  s.error.mgr.output_message = JpegMessage;
  // Covers jpeg_create_compress only; JpegWrite arms its own target.
  if (setjmp(s.error.jump)) return 1;
  jpeg_create_compress(&s.cinfo);
  s.destination.stream = stream;
  s.destination.buffer = buffer.data();
  s.destination.mgr.init_destination = DestinationInit;
  s.destination.mgr.empty_output_buffer = DestinationEmpty;
  s.destination.mgr.term_destination = DestinationTerm;
  s.cinfo.dest = &s.destination.mgr;
  const int32_t result = JpegWrite(&s, width, height, components, space, quality, rows.data());
  jpeg_destroy_compress(&s.cinfo);
  return result;
}

}  // namespace platform::raster
