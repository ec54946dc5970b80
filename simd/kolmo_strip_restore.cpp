// Strip restores. The strip buffer holds each macroblock's line y at
// y x 64 within its 1,024 bytes, pixel x of the macroblock at LayoutOffset
// below. Pixels are read straight from the strip, so no buffer is written
// beyond the strip's width (the line buffers are not needed).
#include "simd/kolmo_strip_restore.h"

#include <algorithm>
#include <cstring>

namespace {

int LayoutOffset(bool grouped, int x, int c) { return grouped ? (x / 4) * 16 + c * 4 + x % 4 : x * 4 + c; }

// One pixel's B, G, R from Y, Cb, Cr: key frames unsigned Y clamped to
// 0..255, difference frames signed Y clamped to -128..127 (or not clamped).
void Convert(int32_t y, int32_t cb, int32_t cr, int32_t out[3]) {
  out[0] = y + ((7 * cb) >> 2);
  out[1] = y - ((3 * cb + 6 * cr) >> 3);
  out[2] = y + ((3 * cr) >> 1);
}

// Line `line` of the strip's macroblock holding pixel x, and x's place in it.
const uint8_t* MacroblockLine(const KolmoDecoderState& d, int line, int x) {
  return d.strip + (x / 16) * KOLMO_MACROBLOCK_BYTES + line * 64;
}

// Pixel x of a strip line as B, G, R, A.
void PixelOf(const KolmoDecoderState& d, int line, int px, bool isSigned, bool clamp, int32_t bgra[4]) {
  const uint8_t* gathered = MacroblockLine(d, line, px);
  const bool grouped = KolmoGroupedLayout(d);
  const int x = px % 16;
  const int32_t y = isSigned ? int8_t(gathered[LayoutOffset(grouped, x, 0)]) : gathered[LayoutOffset(grouped, x, 0)];
  const int32_t cb = int8_t(gathered[LayoutOffset(grouped, x, 1)]);
  const int32_t cr = int8_t(gathered[LayoutOffset(grouped, x, 2)]);
  Convert(y, cb, cr, bgra);
  if (clamp) {
    for (int c = 0; c < 3; ++c) bgra[c] = isSigned ? std::clamp(bgra[c], -128, 127) : std::clamp(bgra[c], 0, 255);
  }
  bgra[3] = isSigned ? int8_t(gathered[LayoutOffset(grouped, x, 3)]) : gathered[LayoutOffset(grouped, x, 3)];
}

void KeyFrame(KolmoDecoderState& d, bool alpha) {
  const bool grouped = KolmoGroupedLayout(d);
  if (d.destinationBytesPerPixel == 4 && d.convertStep == 4 && grouped) {
    for (int line = 0; line < d.lines; ++line) {
      uint8_t* out = d.destination + line * d.destinationPitch;
      for (int x = 0; x < d.width; ++x) {
        int32_t p[4];
        PixelOf(d, line, x, false, true, p);
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = uint8_t(p[c]);
      }
    }
    return;
  }
  ConvertStripLine(d, 0);
  // Never more bytes than a destination pixel holds.
  const int bytes = std::min(alpha ? 4 : 3, d.destinationBytesPerPixel);
  for (int line = 0; line < d.lines; ++line) {
    const uint8_t* in = d.convertBuffer + line * d.convertPitch;
    uint8_t* out = d.destination + line * d.destinationPitch;
    for (int x = 0; x < d.width; ++x) std::memcpy(out + x * d.destinationBytesPerPixel, in + x * d.convertStep, size_t(bytes));
  }
}

uint8_t Avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }
uint8_t Half(uint8_t a, uint8_t b) { return uint8_t(((a >> 1) & 0x7F) + ((b >> 1) & 0x7F)); }

void DeltaFrame(KolmoDecoderState& d, bool alpha) {
  const bool grouped = KolmoGroupedLayout(d);
  if (d.width % 16 != 0 || d.destinationBytesPerPixel != 4 || d.convertStep != 4 || !grouped) {
    MotionCompensate(d);
    ConvertStripLine(d, KOLMO_CONVERT_SIGNED);
    const int bytes = std::min(alpha ? 4 : 3, d.destinationBytesPerPixel);
    for (int line = 0; line < d.lines; ++line) {
      const uint8_t* in = d.convertBuffer + line * d.convertPitch;
      uint8_t* out = d.destination + line * d.destinationPitch;
      for (int x = 0; x < d.width; ++x)
        for (int c = 0; c < bytes; ++c) {
          uint8_t& o = out[x * d.destinationBytesPerPixel + c];
          o = uint8_t(std::clamp(o + 2 * int8_t(in[x * d.convertStep + c]), 0, 255));
        }
    }
    return;
  }
  const bool sse = (d.layoutFlags & 0x08) != 0;
  const bool fast = (d.decodeFlags & KOLMO_DECODE_FAST) != 0;
  const int blocks = d.width / 16;
  for (int line = 0; line < d.lines; ++line) {
    uint8_t* out = d.destination + line * d.destinationPitch;
    for (int b = 0; b < blocks; ++b) {
      KolmoMotionRecord& m = d.motion[b];
      uint8_t* o = out + b * 64;
      const int codeA = fast ? 0 : m.halfPixelA & 3, codeB = fast ? 0 : m.halfPixelB & 3;
      const int group = sse ? 0 : 4;
      if (!m.rowA && !m.rowB) {
        std::memset(o, 0, 64);
      } else if (m.rowA && m.rowB) {
        if (sse) {
          KolmoFetchBlock(codeA, m.rowA, d.referencePitchA, o);
          KolmoFetchBlock(8 + codeB, m.rowB, d.referencePitchB, o);
        } else {
          for (int i = 0; i < 64; ++i) o[i] = Half(m.rowA[i], m.rowB[i]);
        }
      } else if (m.rowA) {
        KolmoFetchBlock(group + codeA, m.rowA, d.referencePitchA, o);
      } else {
        KolmoFetchBlock(group + codeB, m.rowB, d.referencePitchB, o);
      }
      if (m.rowA) m.rowA += d.referencePitchA;
      if (m.rowB) m.rowB += d.referencePitchB;
    }
    // Residual: signed luma, not clamped, doubled, added with saturation to all four bytes.
    for (int x = 0; x < d.width; ++x) {
      int32_t p[4];
      PixelOf(d, line, x, true, false, p);
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = uint8_t(std::clamp(out[x * 4 + c] + 2 * p[c], 0, 255));
    }
  }
}

}  // namespace

void KolmoFetchBlock(int entry, const uint8_t* p, ptrdiff_t pitch, uint8_t* out) {
  const uint8_t* n = p + pitch;
  for (int i = 0; i < 64; ++i) {
    uint8_t v;
    switch (entry & 3) {
      case 0: v = p[i]; break;
      case 1: v = entry >= 4 && entry < 8 ? Half(p[i], p[i + 4]) : Avg(p[i], p[i + 4]); break;
      case 2: v = entry >= 4 && entry < 8 ? Half(p[i], n[i]) : Avg(p[i], n[i]); break;
      default:
        v = entry >= 4 && entry < 8 ? Half(p[i], n[i]) : Avg(Avg(p[i], p[i + 4]), Avg(n[i], n[i + 4]));
        break;
    }
    out[i] = entry >= 8 ? Avg(v, out[i]) : v;
  }
}

void ConvertStripLine(KolmoDecoderState& d, int32_t mode) {
  if (d.channelCount < 3) return;
  const bool isSigned = mode == KOLMO_CONVERT_SIGNED;
  for (int line = 0; line < d.lines; ++line) {
    uint8_t* row = d.convertBuffer + line * d.convertPitch;
    for (int x = 0; x < d.width; ++x) {
      int32_t p[4];
      PixelOf(d, line, x, isSigned, true, p);
      for (int c = 0; c < 4; ++c) row[x * d.convertStep + c] = uint8_t(p[c]);
    }
  }
}

void RestoreRGB(KolmoDecoderState& d) { KeyFrame(d, false); }
void RestoreRGBA(KolmoDecoderState& d) { KeyFrame(d, true); }
void RestoreDeltaRGB(KolmoDecoderState& d) { DeltaFrame(d, false); }
void RestoreDeltaRGBA(KolmoDecoderState& d) { DeltaFrame(d, true); }

void MotionCompensate(KolmoDecoderState& d) {
  const int bpp = d.destinationBytesPerPixel;
  const int blocks = (d.width + 15) / 16;
  for (int line = 0; line < d.lines; ++line) {
    uint8_t* out = d.destination + line * d.destinationPitch;
    for (int b = 0; b < blocks; ++b) {
      KolmoMotionRecord& m = d.motion[b];
      const size_t bytes = size_t(std::min(16, d.width - b * 16)) * bpp;
      uint8_t* o = out + b * 16 * bpp;
      if (m.rowA && m.rowB) {
        for (size_t i = 0; i < bytes; ++i) o[i] = uint8_t((m.rowA[i] + m.rowB[i]) >> 1);
      } else if (m.rowA || m.rowB) {
        std::memcpy(o, m.rowA ? m.rowA : m.rowB, bytes);
      } else {
        std::memset(o, 0, bytes);
      }
      if (m.rowA) m.rowA += d.referencePitchA;
      if (m.rowB) m.rowB += d.referencePitchB;
    }
  }
}
