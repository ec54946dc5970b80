#include "common/mirelgl/mgl_tga_decoder.h"

#include <cstring>

#include "common/mirelgl/mgl_codec_io.h"
#include "common/mirelgl/mgl_image_object.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLTGAImageDecoder, "MirelGL::MGLTGAImageDecoder")

namespace {

using codec::Get16;
using codec::Get32;

constexpr uint32_t kHeaderSize = 18;
constexpr uint8_t kTypeColorMapped = 0x01;
constexpr uint8_t kTypeRunLength = 0x08;
constexpr uint8_t kDescriptorTopFirst = 0x20;
constexpr uint8_t kDescriptorAttributeBits = 0x0F;  // alpha bits of a pixel
constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kMaxRun = 128;

bool IsSupportedType(uint8_t type) { return type == 1 || type == 2 || type == 9 || type == 10; }
bool IsSupportedDepth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// A1R5G5B5 to A8R8G8B8, each 5-bit part widened by its top bits. Bit 15
// is alpha only in a picture whose descriptor gives it an attribute bit;
// otherwise it means nothing and the pixel is opaque.
uint32_t Widen1555(uint32_t v, bool alphaBit) {
  const uint32_t r = (v >> 10) & 0x1F, g = (v >> 5) & 0x1F, b = v & 0x1F;
  const uint32_t a = (!alphaBit || (v & 0x8000)) ? 0xFFu : 0u;
  return (a << 24) | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
}

// Widens a line of 16-bit pixels lying at its start to 32 bits in place,
// from the right so that no pixel is overwritten before it is read.
void WidenLine(uint8_t* line, int32_t width, bool alphaBit) {
  for (int32_t x = width - 1; x >= 0; --x) {
    const uint32_t v = Widen1555(Get16(line + 2 * x), alphaBit);
    std::memcpy(line + 4 * x, &v, 4);
  }
}

// Where the pixels of file line r go in the locked buffer.
struct LineTarget {
  uint8_t* pixels;
  int64_t pitch;
  int32_t height;
  bool topFirst;
  uint8_t* Line(int32_t r) const { return pixels + pitch * (topFirst ? r : height - 1 - r); }
};

// Fills n pixels of b bytes with one value.
void FillPixels(uint8_t* out, const uint8_t* value, uint32_t n, uint32_t b) {
  if (b == 1) {
    std::memset(out, value[0], n);
    return;
  }
  std::memcpy(out, value, b);
  // Doubling copies: each pass copies what is already there.
  uint32_t done = 1;
  while (done < n) {
    const uint32_t k = done < n - done ? done : n - done;
    std::memcpy(out + size_t(done) * b, out, size_t(k) * b);
    done += k;
  }
}

// Decodes run-length packets into the lines; returns the pixels written.
uint64_t DecodeRunLength(const uint8_t* in, size_t length, const LineTarget& target, int32_t width, uint32_t b) {
  const uint64_t total = uint64_t(width) * uint64_t(target.height);
  uint64_t done = 0;
  size_t at = 0;
  int32_t row = 0, x = 0;
  uint8_t* line = target.Line(0);
  while (done < total && at < length) {
    const uint8_t h = in[at++];
    uint64_t count = (h & 0x7F) + 1u;
    if (count > total - done) count = total - done;
    const bool repeat = (h & 0x80) != 0;
    const uint8_t* source = in + at;
    if (repeat) {
      if (length - at < b) break;
      at += b;
    } else {
      const uint64_t available = (length - at) / b;
      if (count > available) count = available;  // the input ends inside the packet
      at += size_t(count) * b;
    }
    while (count) {
      const uint32_t n = static_cast<uint32_t>(count < uint64_t(width - x) ? count : uint64_t(width - x));
      uint8_t* out = line + size_t(x) * b;
      if (repeat) {
        FillPixels(out, source, n, b);
      } else {
        std::memcpy(out, source, size_t(n) * b);
        source += size_t(n) * b;
      }
      count -= n;
      done += n;
      x += static_cast<int32_t>(n);
      if (x == width && done < total) {
        x = 0;
        line = target.Line(++row);
      }
    }
  }
  return done;
}

}  // namespace

bool MGLTGAImageDecoder::IsSupportedExtension(const char16_t* extension) {
  return MSystem::SString::CompareTextNoCase(extension, u"tga") == 0;
}

bool MGLTGAImageDecoder::IsSupportedMIMEType(const char16_t* mimeType) {
  return MSystem::SString::CompareTextNoCase(mimeType, u"image/tga") == 0;
}

int32_t MGLTGAImageDecoder::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t) {
  if (!image || !file) return 1;
  uint8_t header[kHeaderSize];
  if (!codec::ReadExact(file, header, kHeaderSize)) return 1;
  const uint8_t type = header[2];
  const uint32_t depth = header[16];
  if (!IsSupportedType(type) || !IsSupportedDepth(depth)) return 1;
  const bool colorMapped = (type & kTypeColorMapped) != 0;
  const bool runLength = (type & kTypeRunLength) != 0;
  const bool hasMap = header[1] == 1;
  const uint32_t mapLength = Get16(header + 5);
  const uint32_t mapBits = header[7];
  const int32_t width = Get16(header + 12);
  const int32_t height = Get16(header + 14);
  if (width <= 0 || height <= 0 || width > mglImageMaxSide || height > mglImageMaxSide) return 1;
  // Indices of a colour map address at most the library's 256 entries.
  if (colorMapped && (!hasMap || depth != 8)) return 1;

  // The image ID is skipped; so is the colour map of a true-colour image.
  uint8_t skip[255];
  if (header[0] && !codec::ReadExact(file, skip, header[0])) return 1;
  const uint32_t mapEntryBytes = (mapBits + 7) / 8;
  const uint32_t mapBytes = hasMap ? mapLength * mapEntryBytes : 0;

  uint32_t palette[kPaletteEntries] = {};
  uint32_t paletteEntries = 0;
  if (colorMapped) {
    if (mapEntryBytes < 1 || mapEntryBytes > 4 || mapLength == 0) return 1;
    auto* map = static_cast<uint8_t*>(zslHeapAllocate(nullptr, mapBytes, 0));
    if (!map) return 1;
    if (!codec::ReadExact(file, map, mapBytes)) {
      zslHeapFree(nullptr, map, 0);
      return 1;
    }
    paletteEntries = mapLength < kPaletteEntries ? mapLength : kPaletteEntries;
    for (uint32_t i = 0; i < paletteEntries; ++i) {
      const uint8_t* e = map + size_t(i) * mapEntryBytes;
      switch (mapEntryBytes) {
        case 1: palette[i] = e[0]; break;
        case 2: palette[i] = Widen1555(Get16(e), true); break;  // the descriptor speaks of pixels only
        case 3: palette[i] = e[0] | (e[1] << 8) | (uint32_t(e[2]) << 16); break;
        default: palette[i] = Get32(e); break;
      }
    }
    zslHeapFree(nullptr, map, 0);
  } else if (mapBytes) {
    uint8_t chunk[1024];
    for (uint32_t left = mapBytes; left;) {
      const uint32_t k = left < sizeof(chunk) ? left : uint32_t(sizeof(chunk));
      if (!codec::ReadExact(file, chunk, k)) return 1;
      left -= k;
    }
  }

  const uint32_t b = depth / 8;
  const uint64_t lineBytes = uint64_t(width) * b;
  const uint64_t pixelBytes = lineBytes * uint64_t(height);
  const uint64_t available = codec::BytesLeft(file);
  uint8_t* packets = nullptr;
  size_t packetBytes = 0;
  if (runLength) {
    // One read of the rest of the file; a packet of 1 + b bytes gives at
    // most 128 pixels, which bounds the picture the input can fill.
    if (available == 0 || available > UINT32_MAX) return 1;
    if (uint64_t(width) * uint64_t(height) > kMaxRun * (available / (1 + b)) + kMaxRun) return 1;
    packetBytes = static_cast<size_t>(available);
    packets = static_cast<uint8_t*>(zslHeapAllocate(nullptr, packetBytes, 0));
    if (!packets) return 1;
    if (!codec::ReadExact(file, packets, static_cast<uint32_t>(packetBytes)) || packetBytes != available) {
      zslHeapFree(nullptr, packets, 0);
      return 1;
    }
  } else if (pixelBytes > available) {
    return 1;
  }

  MGLImageInfo record;
  const bool wide = depth == 16 || depth == 32;  // 16 bits widen to 32-bit ARGB
  const bool alphaBit = (header[17] & kDescriptorAttributeBits) != 0;
  const uint32_t outBytes = depth == 16 ? 4 : b;
  // The file's alpha is straight: colours are not multiplied by it.
  record.format = wide ? formatARGB | formatFlagNoProductOfAlpha : formatRGB;
  if (colorMapped) record.format |= formatFlagPalette;
  record.depth = outBytes * 8;
  record.width = width;
  record.height = height;
  record.pitchPixel = static_cast<int32_t>(outBytes);
  record.pitchLine = static_cast<int32_t>(uint64_t(width) * outBytes);

  auto release = [&] {
    if (packets) zslHeapFree(nullptr, packets, 0);
  };
  const int32_t created = image->CreateBuffer(record, 0, 1, 0);
  if (created != 0) {
    release();
    return created;
  }
  if (paletteEntries) image->SetPaletteTable(palette, paletteEntries);

  MGLImageInfo locked;
  auto* pixels = static_cast<uint8_t*>(image->LockBuffer(&locked, MGLImageObject::lockReadWrite, nullptr));
  if (!pixels) {
    release();
    return 1;
  }
  int32_t result = 0;
  if (locked.width < width || locked.height < height || uint64_t(locked.pitchLine) < uint64_t(width) * outBytes) {
    result = 1;
  } else {
    const LineTarget target{pixels, locked.pitchLine, height, (header[17] & kDescriptorTopFirst) != 0};
    if (runLength) {
      const uint64_t done = DecodeRunLength(packets, packetBytes, target, width, b);
      // Pixels no packet reached are zero.
      const uint64_t total = uint64_t(width) * uint64_t(height);
      for (uint64_t p = done; p < total;) {
        const int32_t r = static_cast<int32_t>(p / uint64_t(width));
        const int32_t x = static_cast<int32_t>(p % uint64_t(width));
        std::memset(target.Line(r) + size_t(x) * b, 0, size_t(width - x) * b);
        p += uint64_t(width - x);
      }
    } else {
      for (int32_t r = 0; r < height; ++r) {
        if (!codec::ReadExact(file, target.Line(r), static_cast<uint32_t>(lineBytes))) {
          result = 1;
          break;
        }
      }
    }
    if (depth == 16 && result == 0)
      for (int32_t y = 0; y < height; ++y) WidenLine(pixels + int64_t(locked.pitchLine) * y, width, alphaBit);
  }
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
  release();
  return result;
}

}  // namespace MirelGL
