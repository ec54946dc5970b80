// PNG through libpng. The functions that call libpng (PngHeader,
// PngPixels, PngWrite) set a jump target first and hold no C++ object:
// libpng's errors longjmp back to them. Buffers come from their callers.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/raster_codecs_internal.h"

namespace platform::raster {

namespace {

// libpng carries a pointer to this as its I/O pointer, so the session has to outlive the png
// struct. PngHeader fills the header facts for DecodePng; the encoder leaves them zero.
struct PngSession {
  RasterStream* stream;
  png_structp png;
  png_infop info;
  // Header facts.
  uint32_t width, height;
  uint32_t flags;
  uint32_t palette[256];
  uint32_t paletteCount;
  size_t rowBytes;
};

// libpng requires that its error handler does not return. The jump goes to the latest setjmp on
// the png struct, which is why each function below sets its own before any other libpng call.
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
  // The length is tested before the cast, which would otherwise cut it to 32 bits. A short read is
  // an error, so a truncated file fails.
  if (length > UINT32_MAX || ReadStream(s->stream, data, uint32_t(length)) != length) png_error(png, "short");
}

void PngWriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
  if (length > UINT32_MAX || !WriteStream(s->stream, data, uint32_t(length))) png_error(png, "short");
}

void PngFlush(png_structp) {}

// Reads the header and sets the transforms; 0 on success.
int32_t PngHeader(PngSession* s, int32_t maxSide) {
  if (setjmp(png_jmpbuf(s->png))) return 1;
  // Has to come before png_read_info, which then refuses a header with a larger side.
  png_set_user_limits(s->png, uint32_t(maxSide), uint32_t(maxSide));
  png_read_info(s->png, s->info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(s->png, s->info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  s->width = w;
  s->height = h;
  const bool trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    s->flags = rasterIndexed;
    png_colorp plte = nullptr;
    int count = 0;
    if (!png_get_PLTE(s->png, s->info, &plte, &count) || count <= 0 || count > 256) return 1;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p unused = nullptr;
    if (trns) png_get_tRNS(s->png, s->info, &alpha, &alphaCount, &unused);
    for (int i = 0; i < count; ++i) {
      // tRNS may be shorter than the palette, and the entries past it are opaque. With four
      // colours and alphas 0 and 128, entries 2 and 3 get 255; a red entry 0 becomes 0x00FF0000.
      const uint32_t a = (alpha && i < alphaCount) ? alpha[i] : 0xFF;
      if (a != 0xFF) s->flags |= rasterPaletteAlpha;
      s->palette[i] = (a << 24) | (uint32_t(plte[i].red) << 16) | (uint32_t(plte[i].green) << 8) | plte[i].blue;
    }
    s->paletteCount = uint32_t(count);
    // Gives each index its own byte without scaling: a 4-bit index 3 stays 3. The grey expansion
    // below does scale, so a 4-bit level 3 becomes 51 and matches the 256-entry ramp.
    if (depth < 8) png_set_packing(s->png);
  } else if (type == PNG_COLOR_TYPE_GRAY && !trns) {
    s->flags = rasterIndexed | rasterPaletteGray;
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    if (depth == 16) png_set_strip_16(s->png);
  } else {
    if (depth == 16) png_set_strip_16(s->png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
      png_set_gray_to_rgb(s->png);
    }
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || trns;
    // Turns the transparent colour key into an alpha channel. Grey files with a key come here too,
    // because the ramp layout has no place for alpha.
    if (trns) png_set_tRNS_to_alpha(s->png);
    // Opaque pixels get a fourth byte of 255, so both cases end up with four bytes per pixel, in
    // the order B, G, R, A after png_set_bgr.
    if (!alpha) png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(s->png);
    s->flags = alpha ? rasterAlpha : 0;
  }
  // Has to be requested before png_read_update_info. png_read_image then goes over the rows in
  // several passes, so rows are not finished from the top down.
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  // The row size after all the transforms above, which DecodePng compares with the layout's
  // stride.
  s->rowBytes = png_get_rowbytes(s->png, s->info);
  return 0;
}

int32_t PngPixels(PngSession* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return 1;
  png_read_image(s->png, rows);
  // A file cut after its pixels still lacks its end.
  png_read_end(s->png, nullptr);
  return 0;
}

// Only plain pointers and numbers, so that a jump out of PngWrite skips no destructor. The vectors
// behind them belong to EncodePng and must outlive the call.
struct PngWriteJob {
  uint32_t width, height;
  int depth, type;
  bool bgr, filler;
  const png_color* plte;
  int plteCount;
  const png_byte* trns;
  int trnsCount;
  png_bytepp rows;
};

int32_t PngWrite(PngSession* s, const PngWriteJob* job) {
  if (setjmp(png_jmpbuf(s->png))) return 1;
  png_set_IHDR(s->png, s->info, job->width, job->height, job->depth, job->type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (job->plteCount) png_set_PLTE(s->png, s->info, job->plte, job->plteCount);
  if (job->trnsCount) png_set_tRNS(s->png, s->info, job->trns, job->trnsCount, nullptr);
  // A fast deflate level: large pictures are saved often (screenshots),
  // and the adaptive filters keep files smaller than a plain writer's.
  png_set_compression_level(s->png, 2);
  png_write_info(s->png, s->info);
  // Row transforms are set once png_write_info has written the header. On writing, the filler call
  // drops the fourth byte of each pixel, and its value 0 is not used.
  if (job->bgr) png_set_bgr(s->png);
  if (job->filler) png_set_filler(s->png, 0, PNG_FILLER_AFTER);
  png_write_image(s->png, job->rows);
  png_write_end(s->png, nullptr);
  return 0;
}

}  // namespace

int32_t DecodePng(RasterStream* stream, const RasterLimits& limits, RasterSink* sink) {
  PngSession s{};
  s.stream = stream;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, PngError, PngWarning);
  if (!s.png) return 1;
  s.info = png_create_info_struct(s.png);
  int32_t result = 1;
  if (s.info) {
    png_set_read_fn(s.png, &s, PngRead);
    RasterImage layout;
    if (PngHeader(&s, limits.maxSide) == 0) {
      layout.flags = s.flags;
      layout.width = int32_t(s.width);
      layout.height = int32_t(s.height);
      // PngHeader stores no palette for grey files, so the ramp is filled in here.
      if (s.flags & rasterPaletteGray) SetGrayRamp(s.palette, &s.paletteCount);
      // The sides already passed in PngHeader; this adds the check on total bytes. The row size
      // has to equal the stride because libpng writes whole rows straight into the locked frame.
      if (FitsLimits(limits, s.width, s.height, 1, layout.BytesPerPixel()) && s.rowBytes == layout.Stride() &&
          sink->Begin(layout, 1, RasterFill::any)) {
        SinkFrame frame(sink, 0, s.palette, s.paletteCount);
        if (frame.pixels) {
          std::vector<png_bytep> rows(s.height);
          for (uint32_t y = 0; y < s.height; ++y) rows[y] = frame.Row(int32_t(y));
          result = PngPixels(&s, rows.data());
        }
      }
    }
  }
  png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
  return result;
}

int32_t EncodePng(RasterStream* stream, const RasterFrameView& frame) {
  PngWriteJob job{};
  job.width = uint32_t(frame.width);
  job.height = uint32_t(frame.height);
  job.depth = 8;
  std::vector<png_bytep> rows(job.height);
  std::vector<uint8_t> converted;
  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  const uint32_t bits = IndexBits(frame.format);
  // The 64-bit product keeps large frames from overflowing and lets a negative pitch walk upwards:
  // with pitch -8, row 2 starts 16 bytes before pixels. The cast only suits libpng's signature,
  // which writes from its own copy of the row.
  auto rowOf = [&](int32_t y) { return const_cast<png_bytep>(frame.pixels + int64_t(frame.pitch) * y); };
  // When index equals level the palette adds nothing, so the bytes go out unchanged as grey
  // samples.
  if (bits && IsGrayRamp(frame)) {
    job.type = PNG_COLOR_TYPE_GRAY;
    for (int32_t y = 0; y < frame.height; ++y) rows[y] = rowOf(y);
  } else if (bits) {
    job.type = PNG_COLOR_TYPE_PALETTE;
    job.depth = int(bits);
    uint32_t count = frame.palette ? frame.paletteCount : 0;
    // PNG allows at most 2^depth entries: a 4-bit frame with 20 colours keeps 16.
    if (count > (1u << bits)) count = 1u << bits;
    // Every index used needs an entry.
    const uint32_t used = MaxIndex(frame) + 1;
    // With 10 palette entries and a highest index of 12, 13 entries are written, and 10 to 12 are
    // black.
    const uint32_t entries = used > count ? used : count;
    plte.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint32_t e = i < count ? frame.palette[i] : 0;
      plte[i] = png_color{png_byte(e >> 16), png_byte(e >> 8), png_byte(e)};
    }
    if (frame.paletteFlags & rasterPaletteHasAlpha) {
      // Entries past the end of tRNS count as opaque, so it stops at the last one that is not.
      // Alphas 255, 0, 255, 255 give last = 2 and store 255, 0; a fully opaque palette writes no
      // tRNS.
      uint32_t last = 0;
      for (uint32_t i = 0; i < count; ++i)
        if ((frame.palette[i] >> 24) != 0xFF) last = i + 1;
      for (uint32_t i = 0; i < last; ++i) trns.push_back(png_byte(frame.palette[i] >> 24));
    }
    // Taken only after plte and trns have their final size, since growing a vector may move its
    // data.
    job.plte = plte.data();
    job.plteCount = int(entries);
    job.trns = trns.data();
    job.trnsCount = int(trns.size());
    for (int32_t y = 0; y < frame.height; ++y) rows[y] = rowOf(y);
  } else if (frame.format == RasterPixelFormat::rgb555) {
    job.type = PNG_COLOR_TYPE_RGB;
    job.bgr = true;
    job.filler = true;
    // PNG has no 5-bit colour samples, so the rows are widened to four bytes and the filler step
    // drops the fourth.
    const size_t stride = size_t(frame.width) * 4;
    converted.resize(stride * job.height);
    for (int32_t y = 0; y < frame.height; ++y) {
      ExpandRow(frame, y, converted.data() + stride * y);
      rows[y] = converted.data() + stride * y;
    }
  } else {
    job.type = frame.format == RasterPixelFormat::argb32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    job.bgr = true;
    // rgb32 has an unused fourth byte to drop; argb32 writes its fourth as alpha, and rgb24 has
    // none.
    job.filler = frame.format == RasterPixelFormat::rgb32;
    for (int32_t y = 0; y < frame.height; ++y) rows[y] = rowOf(y);
  }
  job.rows = rows.data();

  PngSession s{};
  s.stream = stream;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, PngError, PngWarning);
  if (!s.png) return 1;
  s.info = png_create_info_struct(s.png);
  int32_t result = 1;
  if (s.info) {
    png_set_write_fn(s.png, &s, PngWriteData, PngFlush);
    result = PngWrite(&s, &job);
  }
  // Runs after success and failure alike. What already went to the stream before a failure stays
  // there.
  png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
  return result;
}

}  // namespace platform::raster
