/*
 * Converts between MGLImageObject pixels and uncompressed BMP data. Decoding reads strictly
 * forward through the headers, then the masks or the colour table, and checks sizes against the
 * file length before it asks the image for a buffer; only then does it seek to the pixel offset
 * and fill the locked lines. Encoding fixes the file's line depth first, since the offsets in the
 * header follow from it, then writes headers, masks, table and lines in that order. Both sides
 * share the layout constants and the line pitch formula, so a layout change has to be made in
 * both. Once a lock succeeds, each way out passes through UnlockBuffer.
 */
#include "common/mirelgl/mgl_windows_bitmap.h"

#include <cstring>

#include "common/mirelgl/mgl_codec_io.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_straight_pixels.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowsBitmapDecoder, "MirelGL::MGLWindowsBitmapDecoder")
ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowsBitmapEncoder, "MirelGL::MGLWindowsBitmapEncoder")

namespace {

using codec::Get16;
using codec::Get32;
using codec::Put16;
using codec::Put32;

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54
constexpr uint32_t kPaletteEntries = 256;
// 16-bit lines of compression 3 ("bit fields"): the red, green and blue
// masks follow the information header. The engine's own 16-bit pixels are
// 5-6-5 and are written so; 5-5-5 is the plain (compression 0) layout.
constexpr uint32_t kCompressionBitFields = 3;
constexpr uint32_t kMaskBytes = 12;
constexpr uint32_t kMasks565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
const char16_t* const kExtension = u"bmp";
const char16_t* const kMIMEType = u"image/bmp";

// Depths such as 1 and 4 are refused, so the decoder's later test for bits <= 8 means exactly 8.
bool IsSupportedDepth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The file's line pitch: width x bytes a pixel, padded to 4.
uint64_t FilePitch(uint64_t width, uint32_t bytesPerPixel) { return (width * bytesPerPixel + 3) & ~uint64_t(3); }

// 5-5-5 to 5-6-5 in place, green's fifth bit copied into its sixth.
void Expand555(uint8_t* line, int32_t count) {
  for (int32_t i = 0; i < count; ++i, line += 2) {
    const uint32_t v = Get16(line);
    const uint32_t g = (v >> 5) & 0x1F;
    // Red moves up one bit to make room for the wider green. Copying green's top bit into the new
    // lowest one keeps both ends of the scale: 31 becomes 62 | 1 = 63 and 0 stays 0, so 0x03E0
    // turns into 0x07E0.
    Put16(line, ((v & 0x7C00) << 1) | (((g << 1) | (g >> 4)) << 5) | (v & 0x1F));
  }
}

}  // namespace

bool mglCheckBitmapHeaders(const uint8_t* header) {
  return header[0] == 'B' && header[1] == 'M' && Get16(header + 6) == 0 && Get16(header + 8) == 0 &&
         Get32(header + 10) >= kHeadersSize && Get32(header + kFileHeaderSize) == kInfoHeaderSize;
}

bool mglIsGreyRampTable(const uint8_t* table, uint32_t entries) {
  // A shorter table stays a palette even if its entries are all grey, because only the full 256
  // entries make index and grey level the same for each pixel value.
  if (entries != kPaletteEntries) return false;
  for (uint32_t i = 0; i < entries; ++i, table += 4)
    if (table[0] != i || table[1] != i || table[2] != i) return false;
  return true;
}

bool MGLWindowsBitmapDecoder::IsSupportedExtension(const char16_t* extension) {
  return MSystem::SString::CompareTextNoCase(extension, kExtension) == 0;
}

bool MGLWindowsBitmapDecoder::IsSupportedMIMEType(const char16_t* mimeType) {
  return MSystem::SString::CompareTextNoCase(mimeType, kMIMEType) == 0;
}

int32_t MGLWindowsBitmapDecoder::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t) {
  if (!image || !file || !file->IsSeekable()) return 1;
  // The bitmap may begin anywhere in the file: the pixel offset in the header counts from here,
  // not from the file's start.
  const uint64_t start = file->GetPosition();
  const uint64_t fileLength = file->GetLength();
  uint8_t header[kHeadersSize];
  // This leaves the file at byte 54 of the bitmap, where the masks or the colour table are read
  // next without a seek.
  if (!codec::ReadExact(file, header, kHeadersSize)) return 1;
  if (!mglCheckBitmapHeaders(header)) return 1;
  const uint32_t pixelOffset = Get32(header + 10);
  const uint8_t* info = header + kFileHeaderSize;
  const uint32_t bits = Get16(info + 14);
  if (!IsSupportedDepth(bits)) return 1;
  // Plain lines, or 16-bit lines whose masks are 5-6-5 or 5-5-5.
  bool expand = bits == 16;
  // Compression 3 at another depth falls through to the test for 0 below and is refused. Plain
  // 16-bit files skip this block and keep expand true, being 5-5-5.
  if (Get32(info + 16) == kCompressionBitFields && bits == 16) {
    uint8_t masks[kMaskBytes];
    // The masks take bytes 54 to 65, so pixels may start at 66 at the earliest.
    if (pixelOffset < kHeadersSize + kMaskBytes || !codec::ReadExact(file, masks, kMaskBytes)) return 1;
    const uint32_t m[3] = {Get32(masks), Get32(masks + 4), Get32(masks + 8)};
    const bool is565 = std::memcmp(m, kMasks565, sizeof(m)) == 0;
    if (!is565 && std::memcmp(m, kMasks555, sizeof(m)) != 0) return 1;
    expand = !is565;
  } else if (Get32(info + 16) != 0) {
    return 1;
  }

  // A negative height stores the top line first; -2^31 has no positive.
  const int32_t width = static_cast<int32_t>(Get32(info + 4));
  const int32_t storedHeight = static_cast<int32_t>(Get32(info + 8));
  if (storedHeight == INT32_MIN) return 1;
  const bool topDown = storedHeight < 0;
  const int32_t height = topDown ? -storedHeight : storedHeight;
  if (width <= 0 || height <= 0 || width > mglImageMaxSide || height > mglImageMaxSide) return 1;

  const uint32_t bytesPerPixel = (bits + 7) / 8;
  // Three pixels of 24 bits give 9 line bytes and a pitch of 12; two such lines need 12 + 9 = 21
  // bytes after the pixel offset.
  const uint64_t pitch = FilePitch(uint64_t(width), bytesPerPixel);
  const uint64_t lineBytes = uint64_t(width) * bytesPerPixel;
  // The file must hold every line (the last one may lack its padding).
  const uint64_t pixelsEnd = start + pixelOffset + pitch * uint64_t(height - 1) + lineBytes;
  // Tested before CreateBuffer, so a short file announcing a huge picture is turned away without a
  // buffer being made for it.
  if (pixelsEnd > fileLength) return 1;

  MGLImageInfo record;
  // No alpha flag is set, not even for 32-bit files, whose fourth byte is loaded as it stands.
  record.format = formatRGB;
  record.depth = bits;
  record.width = width;
  record.height = height;
  record.pitchPixel = static_cast<int32_t>(bytesPerPixel);
  record.pitchLine = static_cast<int32_t>(pitch);

  uint8_t table[kPaletteEntries * 4];
  uint32_t entries = 0;
  if (bits <= 8) {
    const uint32_t used = Get32(info + 32);
    // The table array has room for 256 entries, so this bound must come before the read. A stored
    // count of 0 stands for the full 256.
    if (used > kPaletteEntries) return 1;
    entries = used ? used : kPaletteEntries;
    if (!codec::ReadExact(file, table, entries * 4)) return 1;
    if (mglIsGreyRampTable(table, entries)) {
      record.format = formatGray;
      // Zero entries makes the palette step below do nothing; the pixel bytes already are the grey
      // levels.
      entries = 0;
    } else {
      record.format |= formatFlagPalette;
    }
  }

  const int32_t created = image->CreateBuffer(record, 0, 1, 0);
  if (created != 0) return created;
  if (entries) {
    uint32_t palette[kPaletteEntries];
    // The file's blue, green, red, reserved bytes end up with blue lowest: 10 20 30 00 in
    // hexadecimal becomes 0x00302010.
    for (uint32_t i = 0; i < entries; ++i) palette[i] = Get32(table + 4 * i);
    image->SetPaletteTable(palette, entries);
  }

  // Skips whatever lies between the headers or table and the pixels; a returned position other
  // than the target counts as failure.
  if (file->Seek(static_cast<int64_t>(start + pixelOffset), 0) != start + pixelOffset) return 1;
  MGLImageInfo locked;
  auto* pixels = static_cast<uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockReadWrite, nullptr));
  if (!pixels) return 1;
  // The loop below writes width x height pixels through the locked layout, so a smaller buffer
  // would be overrun.
  if (locked.width < width || locked.height < height) {
    image->UnlockBuffer(MGLImageObject::lockReadWrite);
    return 1;
  }
  const uint32_t padding = static_cast<uint32_t>(pitch - lineBytes);
  for (int32_t i = 0; i < height; ++i) {
    const int32_t y = topDown ? i : height - 1 - i;
    // Uses the buffer's own pitch, which need not equal the file's; the 64-bit product avoids
    // overflow on large images.
    uint8_t* line = pixels + int64_t(locked.pitchLine) * y;
    // A short read leaves the lines not yet read as they are.
    if (!codec::ReadExact(file, line, static_cast<uint32_t>(lineBytes))) break;
    if (expand) Expand555(line, width);
    uint8_t pad[4];
    // Padding is at most 3 bytes and is read only to move past it. After the last line it is left
    // alone, as the length check allows it to be absent.
    if (padding && i + 1 < height && !codec::ReadExact(file, pad, padding)) break;
  }
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
  return 0;
}

bool MGLWindowsBitmapEncoder::GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) {
  if (MSystem::SString::CompareTextNoCase(extension, kExtension) != 0) return false;
  mimeType = kMIMEType;
  return true;
}

bool MGLWindowsBitmapEncoder::IsSupportedMIMEType(const char16_t* mimeType) {
  return MSystem::SString::CompareTextNoCase(mimeType, kMIMEType) == 0;
}

int32_t MGLWindowsBitmapEncoder::EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t*,
                                             const MGLImageEncodeParam*) {
  if (!file || !image) return 1;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return 1;
  // Only what the decoder reads back is written.
  if (!IsSupportedDepth(info.depth) || info.width <= 0 || info.height <= 0) return 1;
  uint32_t palette[kPaletteEntries] = {};
  uint32_t entries = image->GetPaletteTable(palette, kPaletteEntries);
  // The count is cut to the array's size before it is used as a loop bound and a table length.
  if (entries > kPaletteEntries) entries = kPaletteEntries;
  if (info.depth == 8 && entries == 0) {
    // An 8-bit image without palette (grey) gets a grey table, which
    // readers expect and the decoder turns back into grey.
    for (uint32_t i = 0; i < kPaletteEntries; ++i) palette[i] = i * 0x010101u;
    entries = kPaletteEntries;
  }
  // Only 8-bit files carry a table, so a palette attached to an image of another depth is not
  // written.
  if (info.depth != 8) entries = 0;
  MGLStraightPixels::StraightenPalette(info, palette, entries);
  // 5-6-5 lines are written as they are; other layouts the lines cannot
  // hold (4-4-4-4, BGR, YUV, HSB, colours multiplied by alpha) are written
  // as straight 32-bit lines.
  const bool plain565 = info.depth == 16 && (info.format & formatTypeMask) == formatRGB &&
                        !(info.format & formatFlagAlpha) && !(info.format & formatFlagPalette);
  // From here on depth is that of the file's lines, while info.depth remains that of the image;
  // they differ when the pixels are converted to 32 bits.
  const uint32_t depth = MGLStraightPixels::NeedsCopy(info) && !plain565 ? 32 : info.depth;

  const uint32_t bytesPerPixel = (depth + 7) / 8;
  const uint64_t lineBytes = uint64_t(info.width) * bytesPerPixel;
  const uint64_t pitch = FilePitch(uint64_t(info.width), bytesPerPixel);
  const uint32_t maskBytes = depth == 16 ? kMaskBytes : 0;
  // A full palette puts the pixels at 54 + 1024 = 1078, 16-bit lines at 54 + 12 = 66 and 24-bit
  // lines at 54.
  const uint32_t pixelOffset = kHeadersSize + maskBytes + 4 * entries;
  const uint64_t imageSize = pitch * uint64_t(info.height);
  // The header's size fields have 32 bits. The sum is made in 64 and tested before anything is
  // written, so the casts below lose nothing.
  if (pixelOffset + imageSize > UINT32_MAX) return 1;

  // Fields not set below stay 0, among them the reserved words the decoder insists on and the
  // compression of lines other than 16-bit.
  uint8_t header[kHeadersSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<uint32_t>(pixelOffset + imageSize));
  Put32(header + 10, pixelOffset);
  uint8_t* h = header + kFileHeaderSize;
  Put32(h, kInfoHeaderSize);
  Put32(h + 4, static_cast<uint32_t>(info.width));
  // A positive height announces the bottom line first, which the writing loop must match.
  Put32(h + 8, static_cast<uint32_t>(info.height));
  Put16(h + 12, 1);
  Put16(h + 14, depth);
  if (maskBytes) Put32(h + 16, kCompressionBitFields);
  Put32(h + 20, static_cast<uint32_t>(imageSize));
  Put32(h + 32, entries);
  if (!codec::WriteExact(file, header, kHeadersSize)) return 1;
  if (maskBytes) {
    uint8_t masks[kMaskBytes];
    for (int i = 0; i < 3; ++i) Put32(masks + 4 * i, kMasks565[i]);
    if (!codec::WriteExact(file, masks, kMaskBytes)) return 1;
  }
  if (entries) {
    uint8_t table[kPaletteEntries * 4];
    // The reverse of the decoder's palette read: blue goes out first.
    for (uint32_t i = 0; i < entries; ++i) Put32(table + 4 * i, palette[i]);
    if (!codec::WriteExact(file, table, 4 * entries)) return 1;
  }

  MGLImageInfo locked;
  auto* pixels = static_cast<const uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockRead, nullptr));
  // The headers are already in the file by now, so a failure from here on leaves a partial bitmap
  // behind.
  if (!pixels) return 1;
  int32_t result = 0;
  if (locked.width < info.width || locked.height < info.height) result = 1;
  // Readers take the colours of 32-bit lines as straight: colours
  // multiplied by alpha are divided out first.
  MGLStraightPixels straight;
  // The line size and pitch were computed from info; a lock with another depth would make them
  // wrong. Failures set result instead of returning so that the unlock below still runs.
  if (result == 0 && locked.depth != info.depth) result = 1;
  if (result == 0 && depth == 32) {
    if (straight.Take(locked, pixels, nullptr) != 0) result = 1;
    // Pointer and pitch are replaced together, as the loop finds each line from both. If Take
    // failed, result keeps the loop from using them.
    pixels = straight.pixels;
    locked.pitchLine = straight.pitch;
  }
  const uint32_t padding = static_cast<uint32_t>(pitch - lineBytes);
  static const uint8_t kZeros[4] = {};
  for (int32_t y = info.height - 1; y >= 0 && result == 0; --y) {
    const uint8_t* line = pixels + int64_t(locked.pitchLine) * y;
    if (!codec::WriteExact(file, line, static_cast<uint32_t>(lineBytes)) ||
        (padding && !codec::WriteExact(file, kZeros, padding)))
      result = 1;
  }
  image->UnlockBuffer(MGLImageObject::lockRead);
  return result;
}

}  // namespace MirelGL
