// Loaders, arrangement tables, colour transforms and differencing of the
// lossless ZRI encoder; rules in zri_lossless_encode.h.
#include "kolmo/zri_lossless_encode.h"

#include <cstring>

#include "simd/kolmo_forward_transform.h"

namespace Kolmo {

namespace {

// Prepares one block at a time for lossless coding: a loader chosen by pixel depth splits pixels
// into planes, and differencing, a colour transform and an arrangement table then make the samples
// ready for the coder. The decoder undoes scan, colour, horizontal and vertical steps in that
// order, so the encoder's matching order is vertical, horizontal, colour, arrangement. The
// previous-line and left-column buffers belong to the caller and carry state from block to block,
// so blocks must be differenced in the order the decoder restores them.
void Load8(uint8_t* planes, const uint8_t* s, ptrdiff_t pitch, uint32_t, uint32_t edge, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y, s += pitch) std::memcpy(planes + y * edge, s, w);
}

// Bits 0-4, 5-9 and 10-14 of little-endian 16-bit pixels.
void Load16(uint8_t* planes, const uint8_t* s, ptrdiff_t pitch, uint32_t, uint32_t edge, uint32_t w, uint32_t h) {
  const uint32_t area = edge * edge;
  for (uint32_t y = 0; y < h; ++y, s += pitch) {
    for (uint32_t x = 0; x < w; ++x) {
      // Built from single bytes, so neither alignment nor the host's byte order matters. Samples
      // stay in 0 to 31 and bit 15 is dropped: bytes 1F 7C give 31, 0, 31.
      const uint32_t v = s[2 * x] | (uint32_t{s[2 * x + 1]} << 8);
      const uint32_t i = y * edge + x;
      planes[i] = static_cast<uint8_t>(v & 31);
      planes[area + i] = static_cast<uint8_t>((v >> 5) & 31);
      planes[2 * area + i] = static_cast<uint8_t>((v >> 10) & 31);
    }
  }
}

// The first Planes bytes of every pixel, one plane each.
template <uint32_t Planes>
void LoadBytes(uint8_t* planes, const uint8_t* s, ptrdiff_t pitch, uint32_t bytesPerPixel, uint32_t edge, uint32_t w,
               uint32_t h) {
  const uint32_t area = edge * edge;
  for (uint32_t y = 0; y < h; ++y, s += pitch) {
    const uint8_t* p = s;
    uint8_t* out = planes + y * edge;
    // Whole lines of 8 pixels split in SIMD registers where the processor can.
    if (w == 8 && kolmoSplitPixels8(out, area, p, bytesPerPixel, Planes)) continue;
    // Takes the lines clipped by the image edge, the other block sizes, and whatever the SIMD
    // helper declines. Stepping by bytesPerPixel skips a fourth byte when only three planes are
    // wanted.
    for (uint32_t x = 0; x < w; ++x, p += bytesPerPixel)
      for (uint32_t c = 0; c < Planes; ++c) out[c * area + x] = p[c];
  }
}

// Output plane j is source plane j, minus source plane Sj when Sj >= 0.
template <int S0, int S1, int S2>
void Transform(uint8_t* target, const uint8_t* source, uint32_t area) {
  constexpr int kSub[3] = {S0, S1, S2};
  // Only three planes are written; a fourth one in the source is not carried over to target.
  for (int j = 0; j < 3; ++j) {
    uint8_t* t = target + j * area;
    const uint8_t* s = source + j * area;
    if (kSub[j] < 0) {
      std::memcpy(t, s, area);
    } else {
      // Subtracts the untouched source plane, not one already written to target. With plane 1
      // subtracted from both others, samples 10, 7, 3 become 3, 7, 252, and the decoder gets them
      // back by adding 7 modulo 256.
      const uint8_t* o = source + kSub[j] * area;
      for (uint32_t i = 0; i < area; ++i) t[i] = static_cast<uint8_t>(s[i] - o[i]);
    }
  }
}

using Copy = void (*)(uint8_t*, const uint8_t*, uint32_t);
constexpr Copy kCopy = Transform<-1, -1, -1>;

}  // namespace

ZRISampleLoader zriGetSampleLoader(uint32_t bitDepth, bool withAlpha, uint32_t* planes) {
  struct Row {
    uint32_t planes;
    ZRISampleLoader loader;
  } row;
  switch (bitDepth) {
    case 8:
      row = {1, Load8};
      break;
    case 16:
      row = {3, Load16};
      break;
    case 24:
      row = {3, LoadBytes<3>};
      break;
    case 32:
      row = withAlpha ? Row{4, LoadBytes<4>} : Row{3, LoadBytes<3>};
      break;
    default:
      return nullptr;
  }
  // Reached only for a depth that has a loader; for others the caller's plane count stays
  // unchanged.
  if (planes != nullptr) *planes = row.planes;
  return row.loader;
}

void zriBuildArrangementTables(uint32_t* tables, uint32_t channels, uint32_t edge) {
  const uint32_t area = edge * edge;
  const uint32_t n = channels * area;
  uint32_t* t0 = tables;
  uint32_t* t1 = tables + n;
  uint32_t* t2 = tables + 2 * n;
  uint32_t* t3 = tables + 3 * n;
  for (uint32_t i = 0; i < n; ++i) t0[i] = i;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t l = 0; l < edge; ++l) {
      for (uint32_t m = 0; m < edge; ++m) {
        const uint32_t i = c * area + l * edge + m;  // line l, column m
        t1[i] = c * area + m * edge + l;
        t2[i] = (l * edge + m) * channels + c;
        t3[i] = c + channels * (l + m * edge);
      }
    }
  }
}

// Bits 2-3 name the subtracted plane plus one, with 0 for none; bits 0 and 1 select the lower and
// the higher of the other two planes. Code 14 (binary 1110) thus takes plane 2 from plane 1. Each
// entry must stay the inverse of the decoder's entry at the same index.
const ZRIColourTransform kZRIColourTransforms[16] = {
    kCopy,                 kCopy,                 kCopy,                 kCopy,                   // 0-3
    kCopy,                 Transform<-1, 0, -1>,  Transform<-1, -1, 0>,  Transform<-1, 0, 0>,     // 4-7
    kCopy,                 Transform<1, -1, -1>,  Transform<-1, -1, 1>,  Transform<1, -1, 1>,     // 8-11
    kCopy,                 Transform<2, -1, -1>,  Transform<-1, 2, -1>,  Transform<2, 2, -1>,     // 12-15
};

void zriDifferenceVertically(uint8_t* block, uint8_t* previousLine, uint32_t channels, uint32_t edge) {
  const uint32_t area = edge * edge;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* plane = block + c * area;
    uint8_t* above = previousLine + c * edge;
    for (uint32_t y = 0; y < edge; ++y) {
      uint8_t* row = plane + y * edge;
      for (uint32_t x = 0; x < edge; ++x) {
        // The loaded value is kept before the row is overwritten, because the next line is
        // differenced against it and not against the residual. With 3 above, a column starting 5,
        // 9 becomes 2, 4.
        const uint8_t v = row[x];
        row[x] = static_cast<uint8_t>(v - above[x]);
        above[x] = v;
      }
    }
  }
}

void zriDifferenceHorizontally(uint8_t* block, uint8_t* leftColumn, uint32_t channels, uint32_t edge) {
  const uint32_t lines = channels * edge;
  for (uint32_t l = 0; l < lines; ++l) {
    uint8_t* row = block + l * edge;
    const uint8_t last = row[edge - 1];
    for (uint32_t x = edge - 1; x > 0; --x) row[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
    row[0] = static_cast<uint8_t>(row[0] - leftColumn[l]);
    leftColumn[l] = last;
  }
}

}  // namespace Kolmo
