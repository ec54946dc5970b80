// TIFF through libtiff, opened with TIFFClientOpen on the RasterStream.
//
// Decoding reads the first directory only. Contiguous 8-bit RGB and RGBA,
// palette and grey images of 1 to 8 bits are read by scanline as they
// stand; everything else goes through libtiff's RGBA reader, whose alpha
// is premultiplied. Encoding writes one LZW-compressed directory per
// frame.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/raster_codecs_internal.h"

namespace platform::raster {

namespace {

// libtiff passes this record back to each callback as its thandle_t. It counts positions from 0 at
// the picture's first byte, so the callbacks translate between those and the stream's own
// positions, and a picture may start in the middle of a stream.
struct TiffClient {
  RasterStream* stream;
  uint64_t base;  // the stream position of the file's first byte
};

// The stream counts bytes in 32 bits, so a size that the cast would cut is refused with -1, and a
// size of 0 succeeds without touching the stream.
tmsize_t TiffRead(thandle_t h, void* data, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(h);
  if (size <= 0 || size > tmsize_t(UINT32_MAX)) return size == 0 ? 0 : -1;
  return tmsize_t(ReadStream(c->stream, data, uint32_t(size)));
}
// libtiff is told all or nothing: success is reported as the full size and failure as -1, with the
// same 32-bit limit as in TiffRead.
tmsize_t TiffWrite(thandle_t h, void* data, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(h);
  if (size <= 0 || size > tmsize_t(UINT32_MAX)) return size == 0 ? 0 : -1;
  return WriteStream(c->stream, data, uint32_t(size)) ? size : -1;
}
// Only SEEK_SET needs the base added, since the other two origins do not depend on where the
// picture starts. The result is always made relative again: with base 100, a seek to 8 goes to
// stream position 108 and returns 8.
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto* c = static_cast<TiffClient*>(h);
  uint64_t position = 0;
  int64_t distance = int64_t(offset);
  uint32_t origin = streamSeekCurrent;
  if (whence == SEEK_SET) {
    distance = int64_t(c->base + offset);
    origin = streamSeekSet;
  } else if (whence == SEEK_END) {
    origin = streamSeekEnd;
  }
  if (c->stream->Seek(distance, origin, &position) != streamOK) return toff_t(-1);
  return position - c->base;
}
// Closing the TIFF leaves the stream alone; it still belongs to whoever passed it to OpenTiff.
int TiffCloseProc(thandle_t) { return 0; }
// The size is what follows base, never a wrapped negative number. A failed Stat gives 0, and
// DataCanFill then counts no stored bytes.
toff_t TiffSize(thandle_t h) {
  auto* c = static_cast<TiffClient*>(h);
  StreamStat stat;
  if (c->stream->Stat(&stat, 0) != streamOK) return 0;
  return stat.size > c->base ? stat.size - c->base : 0;
}
// Returning 0 says that the file cannot be mapped, so libtiff fetches its bytes through TiffRead
// and TiffUnmap has nothing to undo.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, so libtiff does not pass it on to its global handlers.
// Failures are seen through return values alone.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// An open file and its client record, freed together.
struct TiffFile {
  // libtiff keeps the address of this member while the file is open. The struct therefore lives on
  // the heap, is not moved, and is deleted only after TIFFClose.
  TiffClient client;
  TIFF* tiff = nullptr;
};

// maxAlloc caps every single allocation of libtiff (0: no cap): its
// readers size tables and buffers from header fields.
TiffFile* OpenTiff(RasterStream* stream, const char* mode, uint64_t maxAlloc) {
  auto* file = new TiffFile;
  file->client.stream = stream;
  // Wherever the stream stands now becomes position 0 of the TIFF, so a caller must place the
  // stream before opening.
  if (stream->Seek(0, streamSeekCurrent, &file->client.base) != streamOK) {
    delete file;
    return nullptr;
  }
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  if (maxAlloc) TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(maxAlloc));
  file->tiff = TIFFClientOpenExt("stream", mode, &file->client, TiffRead, TiffWrite, TiffSeek, TiffCloseProc,
                                 TiffSize, TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!file->tiff) {
    delete file;
    return nullptr;
  }
  return file;
}

// Indices or levels of a row of 1 to 8 bits a sample, one byte each.
void UnpackRow(const uint8_t* in, uint32_t bits, uint32_t width, uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, in, width);
    return;
  }
  // Samples are packed from the high bit down. With 2 bits, pixel 5 starts at bit 10: byte 1,
  // shifted right by 8 - 2 - 2 = 4, then masked with 3.
  const uint32_t mask = (1u << bits) - 1;
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t bit = x * bits;
    out[x] = uint8_t((in[bit >> 3] >> (8 - bits - (bit & 7))) & mask);
  }
}

// Fills the frame from the top row down and returns 0, or 1 at the first row that fails, leaving
// the rows before it filled. One-sample rows become a byte per pixel; the others become four bytes
// per pixel.
int32_t ReadScanlines(TIFF* tiff, const RasterImage& layout, const SinkFrame& frame, uint32_t bits, uint32_t samples,
                      bool invert) {
  const tmsize_t size = TIFFScanlineSize(tiff);
  // The loops below index the line by the layout's width, so libtiff's own row size must cover
  // that many bits, rounded up to bytes: 10 pixels of 1 bit need 2 bytes. A shorter row would be
  // read past its end.
  const uint64_t need = (uint64_t(layout.width) * bits * samples + 7) / 8;
  if (size <= 0 || uint64_t(size) < need) return 1;
  std::vector<uint8_t> line(static_cast<size_t>(size));
  for (int32_t y = 0; y < layout.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), uint32_t(y), 0) < 0) return 1;
    uint8_t* dst = frame.Row(y);
    if (samples == 1) {
      UnpackRow(line.data(), bits, uint32_t(layout.width), dst);
      if (layout.flags & rasterPaletteGray) {
        // Levels are stretched to the full 0 to 255 range, because the gray path uses a ramp as
        // its palette. A 4-bit level 7 becomes 7 * 255 / 15 = 119, or 136 when white is stored as
        // zero.
        const uint32_t top = (1u << bits) - 1;
        for (int32_t x = 0; x < layout.width; ++x) {
          const uint32_t v = dst[x] * 255u / top;
          dst[x] = uint8_t(invert ? 255 - v : v);
        }
      }
    } else {
      for (int32_t x = 0; x < layout.width; ++x) {
        const uint8_t* s = line.data() + size_t(x) * samples;
        uint8_t* d = dst + size_t(x) * 4;
        // The file stores R, G, B and the frame takes B, G, R, A, which is 0xAARRGGBB as a
        // little-endian word. Rows without a fourth sample are made opaque.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = samples == 4 ? s[3] : 0xFF;
      }
    }
  }
  return 0;
}

// True for the compressions MostDecodedBytes knows.
bool HasDecodedBound(uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS ||
         compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_LZW;
}

// The most bytes that stored bytes of one strip or tile can decode to
// under the compression (HasDecodedBound). LZW: a code of at least 9 bits
// gives at most one byte more than the code before it, up to the 4,096
// entries of its table.
uint64_t MostDecodedBytes(uint16_t compression, uint64_t stored) {
  switch (compression) {
    case COMPRESSION_NONE:
      return stored;
    case COMPRESSION_PACKBITS:
      return stored * 64;  // 2 bytes repeat one byte 128 times
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return stored * 1032;
    case COMPRESSION_LZW: {
      // Until the table is full, code number n gives at most n bytes, so the sum is triangular: 9
      // stored bytes hold 8 codes, which give at most 8 * 9 / 2 = 36 bytes. Later codes count
      // 4,096 bytes each.
      const uint64_t codes = stored * 8 / 9;
      constexpr uint64_t kLongest = 4096;
      if (codes <= kLongest) return codes * (codes + 1) / 2;
      return kLongest * (kLongest + 1) / 2 + (codes - kLongest) * kLongest;
    }
    default:
      return 0;
  }
}

// False when the stored strips or tiles (each at most the file's size)
// cannot decode to the picture's bytes, so that a small file naming a large
// picture is refused before its pixels are made.
bool DataCanFill(TIFF* tiff, uint64_t fileBytes, uint64_t pictureBytes) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  // Without a known bound nothing can be ruled out, so such a picture passes and is left to the
  // decoder.
  if (!HasDecodedBound(compression)) return true;
  const uint32_t striles = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint64_t most = 0;
  // The sum stops as soon as it reaches the goal. A pictureBytes of 0 skips the loop and passes.
  for (uint32_t i = 0; i < striles && most < pictureBytes; ++i) {
    // The byte counts are read from the file itself, so each is capped by the file's real size
    // before it is multiplied.
    const uint64_t stored = std::min<uint64_t>(TIFFGetStrileByteCount(tiff, i), fileBytes);
    most += MostDecodedBytes(compression, stored);
  }
  return most >= pictureBytes;
}

}  // namespace

// Reads the header fields, picks one of the paths below, and only then asks the sink for a frame.
// The result starts as 1 and becomes 0 only when a reader has finished, so each early way out
// reports failure while still reaching the TIFFClose at the end.
int32_t DecodeTiff(RasterStream* stream, const RasterLimits& limits, RasterSink* sink) {
  // The pixels take at most maxBytes; nothing else libtiff needs is larger.
  TiffFile* file = OpenTiff(stream, "rm", limits.maxBytes);
  if (!file) return 1;
  TIFF* tiff = file->tiff;
  int32_t result = 1;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // The kind of the first extra sample decides whether a fourth channel counts as premultiplied.
  // Without extra samples it is unspecified.
  const uint16_t extraKind = extraCount && extra ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
  // A file that names no photometric is kept off the scanline paths, since the 0 left in the
  // variable would otherwise read as a real value, white is zero.
  const bool scanlines = hasPhotometric && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff);
  const bool small = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  RasterImage layout;
  layout.width = int32_t(width);
  layout.height = int32_t(height);
  uint32_t palette[256] = {};
  uint32_t paletteCount = 0;
  enum class Path { none, indexed, gray, rgb, generic } path = Path::none;
  // Subsampled colour stores fewer bytes than the full samples.
  const uint64_t pictureBytes =
      photometric == PHOTOMETRIC_YCBCR ? 0 : (uint64_t(width) * bits * samples + 7) / 8 * height;
  // Size limits and stored data are checked before the sink or the raster vector allocates
  // anything for the picture.
  if (width == 0 || height == 0 || !FitsLimits(limits, width, height, 1, 4) ||
      !DataCanFill(tiff, TiffSize(&file->client), pictureBytes)) {
    path = Path::none;
  } else if (scanlines && samples == 1 && small && photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // A palette picture without a complete colour map leaves path at none and so fails; it does
    // not fall through to the generic reader.
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
      path = Path::indexed;
      layout.flags = rasterIndexed;
      // The table covers each index that the bit depth can hold, 16 for 4 bits, so no pixel points
      // past it. Map entries have 16 bits, of which the high byte is kept.
      paletteCount = 1u << bits;
      for (uint32_t i = 0; i < paletteCount; ++i)
        palette[i] = 0xFF000000u | (uint32_t(r[i] >> 8) << 16) | (uint32_t(g[i] >> 8) << 8) | (b[i] >> 8);
    }
  } else if (scanlines && samples == 1 && small &&
             (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
    path = Path::gray;
    layout.flags = rasterIndexed | rasterPaletteGray;
    SetGrayRamp(palette, &paletteCount);
  } else if (scanlines && bits == 8 && photometric == PHOTOMETRIC_RGB &&
             (samples == 3 || (samples == 4 && extraCount == 1))) {
    path = Path::rgb;
    // Only a fourth sample declared as associated alpha is taken as premultiplied; any other kind,
    // unspecified included, is treated as straight alpha.
    layout.flags = samples == 3 ? 0 : extraKind == EXTRASAMPLE_ASSOCALPHA ? rasterPremultiplied : rasterAlpha;
  } else {
    path = Path::generic;
    layout.flags = extraCount ? rasterPremultiplied : 0;
  }
  if (path != Path::none && sink->Begin(layout, 1, RasterFill::any)) {
    SinkFrame frame(sink, 0, palette, paletteCount);
    if (!frame.pixels) {
      result = 1;
    } else if (path == Path::indexed) {
      result = ReadScanlines(tiff, layout, frame, bits, 1, false);
    } else if (path == Path::gray) {
      result = ReadScanlines(tiff, layout, frame, bits, 1, photometric == PHOTOMETRIC_MINISWHITE);
    } else if (path == Path::rgb) {
      result = ReadScanlines(tiff, layout, frame, 8, samples, false);
    } else {
      // libtiff's reader wants one block of whole rows.
      std::vector<uint32_t> raster(size_t(width) * height);
      // The final 0 asks libtiff to carry on past decoding errors where it can, unlike
      // ReadScanlines, which gives up at the first bad row.
      if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        // Its words hold R in the low byte: swap R and B for 0xAARRGGBB.
        for (uint32_t y = 0; y < height; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(frame.Row(int32_t(y)));
          const uint32_t* in = raster.data() + size_t(y) * width;
          for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = in[x];
            row[x] = (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
          }
        }
        result = 0;
      }
    }
  }
  // The close comes before the delete because libtiff still holds the address of file->client.
  TIFFClose(tiff);
  delete file;
  return result;
}

// The handle is a TiffFile, or null when opening fails. It goes to TiffWriteFrame once per frame
// and ends with TiffClose. No allocation cap is set, as no file is being parsed.
void* TiffOpenForWriting(RasterStream* stream) { return OpenTiff(stream, "w", 0); }

// Picks the smallest layout that keeps the frame: one 8-bit sample for a grey ramp, indices at
// their own depth for an opaque palette, RGBA for argb32 or a palette with alpha, and RGB for the
// rest. Returns 0, or 1 when a row or the directory cannot be written.
int32_t TiffWriteFrame(void* handle, const RasterFrameView& frame) {
  TIFF* tiff = static_cast<TiffFile*>(handle)->tiff;
  const uint32_t width = uint32_t(frame.width);
  const uint32_t bits = IndexBits(frame.format);
  const bool gray = bits && IsGrayRamp(frame);
  const bool palette = bits && !gray && !(frame.paletteFlags & rasterPaletteHasAlpha);
  const bool alpha = frame.format == RasterPixelFormat::argb32 || (bits && !gray && !palette);
  const uint16_t samples = gray || palette ? 1 : alpha ? 4 : 3;
  const uint16_t sampleBits = palette ? uint16_t(bits) : 8;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(frame.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, sampleBits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               gray ? PHOTOMETRIC_MINISBLACK : palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
  if (alpha) {
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  std::vector<uint16_t> map;
  if (palette) {
    const uint32_t n = 1u << bits;
    // Entries beyond the frame's palette stay 0, which is black, so the map has the full 2^bits
    // entries that the format requires.
    map.assign(3 * size_t(n), 0);
    for (uint32_t i = 0; i < n && frame.palette && i < frame.paletteCount; ++i) {
      const uint32_t e = frame.palette[i];
      // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes
      // 0xFFFF. DecodeTiff keeps the high byte and so gets the same colour back.
      map[i] = uint16_t(((e >> 16) & 0xFF) * 257);
      map[n + i] = uint16_t(((e >> 8) & 0xFF) * 257);
      map[2 * n + i] = uint16_t((e & 0xFF) * 257);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  // The default strip size is worked out from the row size, so this must follow the width, depth
  // and sample count.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  std::vector<uint8_t> line(size_t(width) * 4 + 8);
  std::vector<uint8_t> expanded(size_t(width) * 4);
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.pixels + int64_t(frame.pitch) * y;
    if (gray) {
      std::memcpy(line.data(), row, width);
    } else if (palette) {
      // Packed indices are copied as they are; the last byte of a row may be partly used.
      std::memcpy(line.data(), row, (size_t(width) * bits + 7) / 8);
    } else {
      ExpandRow(frame, y, expanded.data());
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* s = expanded.data() + 4 * size_t(x);
        uint8_t* d = line.data() + size_t(x) * samples;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (samples == 4) d[3] = s[3];
      }
    }
    if (TIFFWriteScanline(tiff, line.data(), uint32_t(y), 0) < 0) return 1;
  }
  // This finishes the frame's directory and starts an empty one, which is why the tags are set
  // again for each frame.
  return TIFFWriteDirectory(tiff) ? 0 : 1;
}

int32_t TiffClose(void* handle) {
  auto* file = static_cast<TiffFile*>(handle);
  // The flush comes first because TIFFClose returns nothing, and a last failed write would go
  // unseen. The handle is gone afterwards whatever the result.
  const int32_t result = TIFFFlush(file->tiff) ? 0 : 1;
  TIFFClose(file->tiff);
  delete file;
  return result;
}

}  // namespace platform::raster
