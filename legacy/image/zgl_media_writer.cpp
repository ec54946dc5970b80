// ZGLMediaLoader's writers: BMP, the system codecs by MIME type, and the
// packed-DIB exchange. Rules in zgl_media_loader.h.
//
// Packed DIB and BMP lines: ((width x depth + 31) / 8) & ~3 bytes, the
// bottom line first; the DIB's header is the 40-byte BITMAPINFOHEADER
// (size, width, height > 0, planes 1, depth, compression 0, image size,
// resolutions, used and important colours), then the palette.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_gdiplus_binding.h"
#include "legacy/image/zgl_media_loader.h"
#include "legacy/image/zgl_media_stream.h"
#include "platform/raster_codecs.h"
#include "system/s_limits.h"
#include "zsl/zsl_heap.h"

namespace {

// Both header sizes enter the offsets computed below, so they must match the bytes that
// PutInfoHeader and SaveBMP fill in.
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kFileHeaderSize = 14;
// Resolution field (dots per inch x 100) to pixels per metre.
constexpr int64_t kPpmNumerator = 3937;
constexpr int64_t kPpmDenominator = 10000;

// Stores byte by byte, low byte first, so neither the host's byte order nor the alignment of p
// matters. Bits above the low 16 are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return p[0] | p[1] << 8; }
// The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24 does
// not fit a signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Bytes of a line rounded up to a multiple of 4: 10 pixels of 8 bits give (80 + 31) / 8 = 13,
// masked to 12. Computed in 64 bits so that wide lines do not overflow.
uint64_t DibPitch(int64_t width, uint32_t depth) { return ((uint64_t(width) * depth + 31) / 8) & ~uint64_t(3); }

// Fills 40 bytes at h. The height goes out positive, which in a DIB means bottom line first, so
// the caller must lay out its lines that way. One ppm value serves both axes.
void PutInfoHeader(uint8_t* h, const ZGL_IMAGE_INFO* image, uint32_t imageSize, uint32_t ppm, uint32_t used) {
  Put32(h, kInfoHeaderSize);
  Put32(h + 4, static_cast<uint32_t>(image->width));
  Put32(h + 8, static_cast<uint32_t>(image->height));
  Put16(h + 12, 1);
  Put16(h + 14, image->bitsPerPixel);
  Put32(h + 16, 0);
  Put32(h + 20, imageSize);
  Put32(h + 24, ppm);
  Put32(h + 28, ppm);
  Put32(h + 32, used);
  Put32(h + 36, 0);
}

// The line of record row `line` counted from the lowest address.
const uint8_t* LineFromLowest(const ZGL_IMAGE_INFO* image, int32_t line) {
  const int32_t row = image->pitch < 0 ? image->height - 1 - line : line;
  return image->pixels + static_cast<intptr_t>(image->pitch) * row;
}

}  // namespace

// Writes file header, info header, palette and lines in sequence, with no seek back, so the sizes
// and the pixel offset are worked out beforehand. A short write ends the save with 1 and leaves
// what was already written in the file.
uintptr_t ZGLMediaLoader::SaveBMP(ZSLFileObject* file) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (image == nullptr || file == nullptr) return 1;
  const uint64_t pitch = DibPitch(image->width, image->bitsPerPixel);
  const uint32_t used = image->palette ? image->paletteCount : 0;
  const uint32_t paletteBytes = used * 4;
  const uint64_t imageSize = pitch * uint64_t(image->height);
  // A resolution of 7200 (72 dots per inch) gives 7200 * 3937 / 10000 = 2834 pixels per metre, the
  // fraction dropped. The product is taken in 64 bits.
  const uint32_t ppm = static_cast<uint32_t>(int64_t(GetResolution()) * kPpmNumerator / kPpmDenominator);
  uint8_t h[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
  Put32(h + 2, static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + paletteBytes + imageSize));
  // Offset of the first pixel line from the start of the file: with 256 colours 14 + 40 + 1024 =
  // 1078.
  Put32(h + 10, kFileHeaderSize + kInfoHeaderSize + paletteBytes);
  PutInfoHeader(h + kFileHeaderSize, image, static_cast<uint32_t>(imageSize), ppm, used);
  if (file->Write(h, sizeof h) != sizeof h) return 1;
  if (paletteBytes && file->Write(image->palette, paletteBytes) != paletteBytes) return 1;
  // Counts rows from the last to row 0, so the bottom line comes first whichever sign the pitch
  // has. The write takes the padded length, so the padding comes from the image's own line.
  for (int32_t y = image->height - 1; y >= 0; --y) {
    const uint8_t* line = image->pixels + static_cast<intptr_t>(image->pitch) * y;
    if (file->Write(line, static_cast<uint32_t>(pitch)) != pitch) return 1;
  }
  return 0;
}

// Lays out header, palette and lines in one zero-filled block sized beforehand. Ownership passes
// to the caller; pixelsOut, which may be null, receives a pointer into the same block and must not
// be freed by itself. It is left untouched when null is returned.
uint8_t* ZGLMediaLoader::CreatePackedDIB(uint8_t** pixelsOut) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (image == nullptr) return nullptr;
  const uint32_t kind = image->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK;
  uint32_t entries = 0;
  // A paletted image brings its own table. Kind 2 without one gets 256 entries, filled below with
  // a grey ramp in which entry 128 is 0x808080.
  if ((image->formatFlags & ZGL_IMAGE_PALETTED) && image->palette) entries = image->paletteCount;
  else if (kind == 2) entries = 256;
  const uint64_t pitch = DibPitch(image->width, image->bitsPerPixel);
  const uint64_t imageSize = pitch * uint64_t(image->height);
  const uint64_t total = kInfoHeaderSize + 4 * uint64_t(entries) + imageSize;
  // Checked on the 64-bit total, before the sizes are narrowed for the header and the allocation.
  if (total > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  auto* dib = static_cast<uint8_t*>(zslHeapAllocate(zslGetGlobalHeap(), total, ZSL_HEAP_ZERO_FILL));
  if (dib == nullptr) return nullptr;
  PutInfoHeader(dib, image, static_cast<uint32_t>(imageSize), 0, entries);
  uint8_t* palette = dib + kInfoHeaderSize;
  for (uint32_t i = 0; i < entries; ++i)
    Put32(palette + 4 * i, (image->formatFlags & ZGL_IMAGE_PALETTED) && image->palette ? image->palette[i] : i * 0x010101u);
  uint8_t* pixels = palette + 4 * entries;
  // Lines in ascending address order: a bottom-up record gives a bottom-up DIB.
  for (int32_t line = 0; line < image->height; ++line)
    std::memcpy(pixels + pitch * uint64_t(line), LineFromLowest(image, line), static_cast<size_t>(pitch));
  if (pixelsOut) *pixelsOut = pixels;
  return dib;
}

uintptr_t ZGLMediaLoader::SetFromDIB(const uint8_t* header, const uint8_t* pixels, uint32_t creationFlags) {
  // A refused DIB leaves the image empty. An accepted one replaces it in
  // the duplicate slot, which copies before the frames go: the DIB may lie
  // in one of them (emptying first read it from freed memory).
  auto refuse = [this] {
    DeleteImage();
    return uintptr_t{1};
  };
  // The size and compression fields are read only after the null test. A header shorter than 40
  // bytes would lack fields read below, and the line arithmetic here fits uncompressed pixels
  // alone.
  if (header == nullptr || Get32(header) < kInfoHeaderSize || Get32(header + 16) != 0) return refuse();
  const int32_t width = static_cast<int32_t>(Get32(header + 4));
  // Read as signed, so a top-down DIB, which has a negative height, fails the range test below.
  const int32_t height = static_cast<int32_t>(Get32(header + 8));
  const uint32_t depth = Get16(header + 14);
  if (width < 1 || width > MSystem::Limits::kMaxImageSide || height < 1 || height > MSystem::Limits::kMaxImageSide)
    return refuse();
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return refuse();
  uint32_t entries = Get32(header + 32);
  if (depth <= 8) {
    // More colours than the depth can index: refused, not read past the table.
    if (entries > (1u << depth)) return refuse();
    // Zero stands for a full table: 256 entries at 8 bits, 2 at 1 bit.
    if (entries == 0) entries = 1u << depth;
  }
  const uint8_t* palette = header + kInfoHeaderSize;
  // Above 8 bits a colour table may still sit between header and pixels. It is skipped by its
  // stated count but not used as a palette.
  if (pixels == nullptr) pixels = palette + 4 * uint64_t(depth <= 8 ? entries : Get32(header + 32));
  const uint64_t pitch = DibPitch(width, depth);
  // A temporary record that describes the caller's memory without owning it; DuplicateImage makes
  // the image's own copy from it.
  ZGL_IMAGE_INFO record = {};
  record.size = ZGL_IMAGE_INFO_PLAIN;
  record.formatFlags = depth <= 8 ? ZGL_IMAGE_PALETTED | 1 : 1;
  record.pixels = const_cast<uint8_t*>(pixels);
  if (depth <= 8) {
    record.palette = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(palette));
    record.paletteCount = entries;
  }
  record.width = width;
  record.height = height;
  record.bitsPerPixel = depth;
  record.pitch = static_cast<int32_t>(pitch);
  record.imageBytes = static_cast<int32_t>(pitch * uint64_t(height));
  ZGL_IMAGE_INFO* held = DuplicateImage(&record, creationFlags);
  if (held == nullptr) return refuse();
  // The record took the DIB's first line, the picture's bottom, as row 0. Flipping the copy makes
  // row 0 the top, as in the loaded images.
  zglFlipImageRows(held);
  return 0;
}

namespace {

// The rows of one side of the codec table as records.
uintptr_t ListCodecs(ZGLMediaLoader::CodecList& list, bool encoders) {
  // Holds a use of the library while the rows are read; the End object gives it back on every
  // return path.
  ZGLMediaLoader::BeginMediaLibrary();
  struct End {
    ~End() { ZGLMediaLoader::EndMediaLibrary(); }
  } end;
  if (!ZGLMediaLoader::IsGdiplusAvailable()) return 1;
  const MirelGL::GdiplusBinding& binding = ZGLMediaLoader::MediaLibrary();
  uint32_t count = 0;
  const MirelGL::GdiplusCodecInfo* rows = encoders ? binding.GetEncoderList(&count) : binding.GetDecoderList(&count);
  if (rows == nullptr) return 1;
  // Cleared only once the rows are there, so a failed call leaves the caller's list as it was.
  list.RemoveAll();
  for (uint32_t i = 0; i < count; ++i) {
    // The list owns the record once it is added. Null texts in a row become empty strings, and the
    // codec name also serves as the format description.
    auto* info = new ZGLMediaLoader::CodecInfo;
    info->codecName = rows[i].codecName ? rows[i].codecName : u"";
    info->dllName = u"";  // built in: no library of its own
    info->formatDescription = rows[i].codecName ? rows[i].codecName : u"";
    info->filenameExtension = rows[i].filenameExtension ? rows[i].filenameExtension : u"";
    info->mimeType = rows[i].mimeType ? rows[i].mimeType : u"";
    list.Add(info);
  }
  return 0;
}

}  // namespace

uintptr_t ZGLMediaLoader::GetDecoderList(CodecList& list) { return ListCodecs(list, false); }
uintptr_t ZGLMediaLoader::GetEncoderList(CodecList& list) { return ListCodecs(list, true); }

// Takes its own use of the library for the duration of the call. The conditions run left to right,
// so the table is not searched unless the codecs are available. classId is written on success
// alone.
uintptr_t ZGLMediaLoader::FindEncoder(const char16_t* mimeType, CodecClassId* classId) {
  BeginMediaLibrary();
  struct End {
    ~End() { ZGLMediaLoader::EndMediaLibrary(); }
  } end;
  MirelGL::GdiplusGuid guid;
  if (mimeType == nullptr || classId == nullptr || !IsGdiplusAvailable() ||
      !MediaLibrary().FindEncoderByMIMEType(mimeType, &guid))
    return 1;
  static_assert(sizeof(guid) == sizeof(classId->bytes), "a class identifier is 16 bytes");
  std::memcpy(classId->bytes, &guid, sizeof guid);
  return 0;
}

namespace {

// Ties an image depth to the system's format code and the codecs' pixel layout.
// CreateGdiplusBitmap picks the 32-bit row by index 5, so the order of the table matters.
struct PixelFormatRow {
  uint32_t depth;
  uint32_t code;
  platform::RasterPixelFormat layout;
};
// Kinds 1, 2, 4 and 6 by depth; 32 bits with alpha are ARGB instead.
constexpr PixelFormatRow kPixelFormats[] = {
    {1, ZGLMediaLoader::pixelFormat1bppIndexed, platform::RasterPixelFormat::indexed1},
    {4, ZGLMediaLoader::pixelFormat4bppIndexed, platform::RasterPixelFormat::indexed4},
    {8, ZGLMediaLoader::pixelFormat8bppIndexed, platform::RasterPixelFormat::indexed8},
    {16, ZGLMediaLoader::pixelFormat16bppRGB555, platform::RasterPixelFormat::rgb555},
    {24, ZGLMediaLoader::pixelFormat24bppRGB, platform::RasterPixelFormat::rgb24},
    {32, ZGLMediaLoader::pixelFormat32bppRGB, platform::RasterPixelFormat::rgb32},
};

}  // namespace

// Chooses a format row by colour kind and depth, then describes the image's own pixels in the
// view. The pitch is passed on with its sign, so pixels stays the address of row 0.
uintptr_t ZGLMediaLoader::CreateGdiplusBitmap(GdiplusBitmap* out) {
  if (out == nullptr) return 1;
  *out = GdiplusBitmap{};
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (image == nullptr) return 1;
  const uint32_t kind = image->formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK;
  const PixelFormatRow* row = nullptr;
  if (kind == kKindARGB) {
    if (image->bitsPerPixel == 32) row = &kPixelFormats[5];
  } else if (kind == 1 || kind == 2 || kind == 4 || kind == 6) {
    for (const PixelFormatRow& r : kPixelFormats)
      if (r.depth == image->bitsPerPixel) row = &r;
  }
  if (row == nullptr) return 1;
  out->pixelFormat = row->code;
  out->view.format = row->layout;
  // Alpha overrides the plain 32-bit row found above, whether it comes from the colour kind or
  // from the alpha flag.
  if (kind == kKindARGB || (image->bitsPerPixel == 32 && (image->formatFlags & ZGL_IMAGE_ALPHA))) {
    out->pixelFormat = pixelFormat32bppARGB;
    out->view.format = platform::RasterPixelFormat::argb32;
  }
  out->view.width = image->width;
  out->view.height = image->height;
  out->view.pitch = image->pitch;
  out->view.pixels = image->pixels;
  if (image->palette && image->paletteCount && image->bitsPerPixel <= 8) {
    // Entries beyond what the depth can index are left out: a 4-bit image with 256 colours passes
    // on 16.
    const uint32_t n = std::min<uint32_t>(image->paletteCount, 1u << image->bitsPerPixel);
    const bool keyed = (image->formatFlags & ZGL_IMAGE_KEYED) != 0;
    const bool alpha = (image->formatFlags & ZGL_IMAGE_ALPHA) != 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = image->palette[i];
      // Keying takes precedence over palette alpha: the key's entry becomes fully transparent and
      // the others opaque. Without key or alpha, the entries are made opaque too.
      if (keyed) out->palette.push_back(i == image->key ? 0 : (e | 0xFF000000u));
      else if (alpha) out->palette.push_back(e);
      else out->palette.push_back(e | 0xFF000000u);
    }
    // Here alpha hides the grey flag, while the view's flags below can carry both.
    out->paletteFlags = keyed || alpha ? uint32_t(gdiplusPaletteHasAlpha) : kind == 2 ? uint32_t(gdiplusPaletteGrayScale) : 0u;
    // Taken after the last push_back, since growth may move the entries. A copied GdiplusBitmap
    // would still point at the palette of the one it was copied from.
    out->view.palette = out->palette.data();
    out->view.paletteCount = n;
    out->view.paletteFlags = (keyed || alpha ? platform::rasterPaletteHasAlpha : 0) |
                             (kind == 2 ? platform::rasterPaletteGrayScale : 0);
  }
  return 0;
}

// Encodes into memory first and copies to the file afterwards, so a failed encoding writes nothing
// to it. The library use lasts until return, because the codec rows are read along the way.
uintptr_t ZGLMediaLoader::SaveCodecStream(ZSLFileObject* file, const char16_t* mimeType, int32_t quality) {
  BeginMediaLibrary();
  struct End {
    ~End() { ZGLMediaLoader::EndMediaLibrary(); }
  } end;
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (file == nullptr || image == nullptr || mimeType == nullptr || !IsGdiplusAvailable()) return 1;
  const MirelGL::GdiplusBinding& binding = MediaLibrary();
  MirelGL::GdiplusGuid classId;
  if (!binding.FindEncoderByMIMEType(mimeType, &classId)) return 1;
  uint32_t count = 0;
  const MirelGL::GdiplusCodecInfo* rows = binding.GetEncoderList(&count);
  // The class identifier leads back to the table row, whose kind selects the encoder.
  const MirelGL::GdiplusCodecInfo* row = MirelGL::GdiplusBinding::FindRow(rows, count, classId);
  if (row == nullptr) return 1;

  GdiplusBitmap bitmap;
  if (CreateGdiplusBitmap(&bitmap) != 0) return 1;
  if (bitmap.view.format == platform::RasterPixelFormat::indexed8 && bitmap.palette.empty()) {
    // A grey image without a table: the ramp it stands for.
    for (uint32_t i = 0; i < 256; ++i) bitmap.palette.push_back(0xFF000000u | i * 0x010101u);
    // The view needs its pointer and count set again, as CreateGdiplusBitmap left them empty for
    // an image without a table.
    bitmap.view.palette = bitmap.palette.data();
    bitmap.view.paletteCount = 256;
    bitmap.view.paletteFlags = platform::rasterPaletteGrayScale;
  }
  const platform::RasterFrameView& view = bitmap.view;
  ZGLMemoryRasterStream stream;
  {
    // A negative quality is passed as -1, and 150 becomes 100. The encoder writes to the stream,
    // so its block ends before the bytes are taken.
    platform::RasterEncoder encoder(row->kind, &stream, quality < 0 ? -1 : std::min(quality, 100));
    // TIFF keeps the file open until Finish; the others end at Begin.
    if (encoder.Begin(view, row->kind == platform::RasterKind::tiff) != 0 || encoder.Finish() != 0) return 1;
  }
  const std::vector<uint8_t>& bytes = stream.Bytes();
  for (size_t done = 0; done < bytes.size();) {
    // Write takes a 32-bit count, so the bytes go out in pieces of at most 1 GiB; 2.5 GiB takes
    // three writes.
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (file->Write(bytes.data() + done, want) != want) return 1;
    done += want;
  }
  return 0;
}
