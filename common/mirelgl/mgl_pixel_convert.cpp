// Pixel-format conversion: readers, writers, converters and their tables.
// The tables hold the routines; mglConvertImageBuffer picks them once a
// call and runs them over whole lines through two scratch lines.
#include "common/mirelgl/mgl_pixel_convert.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/mgl_pixel_line_forms.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

namespace {

inline uint32_t Clamp255(int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// b0 goes to the lowest byte. RGB working pixels are packed as blue, green, red, alpha from the
// low byte up, YUV ones as Y, U, V, alpha.
inline uint32_t Pack(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// Working pixels of a line, read and written as 32-bit words.
template <class F>
inline void ForEachWord(void* output, const void* input, uint32_t count, F f) {
  auto* out = static_cast<uint32_t*>(output);
  const auto* in = static_cast<const uint32_t*>(input);
  // Each word is read before its place is written, so output and input may be the same line.
  for (uint32_t i = 0; i < count; ++i) out[i] = f(in[i]);
}

// ---- Readers: stored pixels to working pixels ----

void Read8(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint32_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  // The level is repeated in all three colours with full alpha: 0x40 gives 0xFF404040. For palette
  // images it is the index that is repeated.
  for (uint32_t i = 0; i < count; ++i) out[i] = in[i] * 0x010101u | 0xFF000000u;
}

}  // namespace

void mglRead565Plain(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint32_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  // Built from single bytes, low byte first, so the line needs no alignment.
  for (uint32_t i = 0; i < count; ++i) out[i] = mglUnpackPixelRGB565(in[2 * i] | (in[2 * i + 1] << 8));
}

namespace {

// R4 G4 B4 A4, red in the top nibble; each nibble fills both halves.
void Read4444(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint32_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = in[2 * i] | (in[2 * i + 1] << 8);
    // Times 17 repeats a nibble, so 0xA becomes 0xAA. The word 0xF80C gives red 0xFF, green 0x88,
    // blue 0 and alpha 0xCC, that is 0xCCFF8800.
    out[i] = Pack(((v >> 4) & 15) * 17, ((v >> 8) & 15) * 17, (v >> 12) * 17, (v & 15) * 17);
  }
}

}  // namespace

void mglRead24Plain(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint32_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  for (uint32_t i = 0; i < count; ++i, in += 3) out[i] = Pack(in[0], in[1], in[2], 255);
}

namespace {

// Packed 4:2:2: one 32-bit word gives two pixels {Y, U, V, 255}. The byte
// positions of Y0, Y1, U and V in the word, by layout.
struct Layout422 {
  uint8_t y0, y1, u, v;
};
// Indexed directly by the layout number 1 to 4; entry 0 only fills the place, as no reader is made
// from it. Layouts 1 and 2 read alike.
constexpr Layout422 kLayouts422[5] = {{0, 0, 0, 0}, {0, 2, 1, 3}, {0, 2, 1, 3}, {0, 2, 3, 1}, {1, 3, 0, 2}};

template <int L>
void Read422(void* output, const void* input, uint32_t count) {
  constexpr Layout422 k = kLayouts422[L];
  auto* out = static_cast<uint32_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  const uint32_t words = count / 2;
  for (uint32_t i = 0; i < words; ++i, in += 4) {
    // The chroma pair is shared by both pixels of the word. In layout 1 the bytes 10 80 20 90
    // (hex) give 0xFF908010 and 0xFF908020.
    const uint32_t uv = (in[k.u] << 8) | (in[k.v] << 16) | 0xFF000000u;
    out[2 * i] = in[k.y0] | uv;
    out[2 * i + 1] = in[k.y1] | uv;
  }
  // An odd last pixel has only its own two bytes: its Y and one chroma
  // byte; the other chroma is neutral.
  if (count & 1) {
    // A position of 2 or 3 would lie past the pixel's own two bytes, perhaps past the line, so
    // 128, the value for no colour, stands in for that chroma.
    const uint32_t u = k.u < 2 ? in[k.u] : 128, v = k.v < 2 ? in[k.v] : 128;
    out[count - 1] = Pack(in[k.y0], u, v, 255);
  }
}

// ---- Writers: working pixels to stored pixels ----

void Write8(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint32_t*>(input);
  // The low byte stands for the whole pixel, which is exact for gray pixels, whose colour bytes
  // are equal.
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(in[i]);
}

}  // namespace

void mglWrite565Plain(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint32_t*>(input);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = mglPackPixelRGB565(in[i]);
    out[2 * i] = static_cast<uint8_t>(v);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

namespace {

void Write4444(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint32_t*>(input);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t p = in[i];
    // Keeps the top four bits of each channel without rounding, so values made by Read4444 come
    // back unchanged: 0xCCFF8800 gives 0xF80C again.
    const uint32_t v = ((p >> 20) & 0xF) << 12 | ((p >> 12) & 0xF) << 8 | ((p >> 4) & 0xF) << 4 | (p >> 28);
    out[2 * i] = static_cast<uint8_t>(v);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

void mglWrite24Plain(void* output, const void* input, uint32_t count) {
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint32_t*>(input);
  // Alpha is dropped, and a later read gives 255 in its place.
  for (uint32_t i = 0; i < count; ++i, out += 3) {
    const uint32_t p = in[i];
    out[0] = static_cast<uint8_t>(p);
    out[1] = static_cast<uint8_t>(p >> 8);
    out[2] = static_cast<uint8_t>(p >> 16);
  }
}

namespace {

// The 24-bit lines in their SSSE3 forms where the processor has them.
void Read24(void* output, const void* input, uint32_t count) {
  (mglHasSSSE3() ? mglRead24SSSE3 : mglRead24Plain)(output, input, count);
}
// The tables are constant and need one fixed routine, so the processor is asked here, once a line.
void Write24(void* output, const void* input, uint32_t count) {
  (mglHasSSSE3() ? mglWrite24SSSE3 : mglWrite24Plain)(output, input, count);
}

// By (depth / 8) x 2 + alpha flag, depths 8 to 39.
constexpr MGLPixelLineProc kReaders[10] = {nullptr, nullptr, Read8,  Read8,   mglRead565SSE2,
                                           Read4444, Read24, Read24, nullptr, nullptr};
// The alpha flag decides between 565 and 4444 at 16 bits but changes nothing at 8 or 24. Null at
// 32 bits means that the stored pixels already are working pixels.
constexpr MGLPixelLineProc kWriters[10] = {nullptr,   nullptr, Write8,  Write8,  mglWrite565SSE2,
                                           Write4444, Write24, Write24, nullptr, nullptr};
constexpr MGLPixelLineProc kReaders422[5] = {nullptr, Read422<1>, Read422<2>, Read422<3>, Read422<4>};

int RoutineIndex(uint32_t format, uint32_t depth) {
  // These bounds keep the index within 2 to 9, inside the ten entries: depth 16 with alpha gives
  // 5, depth 39 with alpha gives 9.
  if (depth < 8 || depth > 39) return -1;
  return static_cast<int>(depth / 8 * 2 + ((format & formatFlagAlpha) ? 1 : 0));
}

// ---- Converters ----

inline uint32_t MultiplyAlpha(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  const uint32_t k = a + 1;
  // Red and blue are multiplied in one go: a product is at most 255 * 255, which fits 16 bits, so
  // blue cannot carry into red. With alpha 127, k is 128 and a level of 200 becomes 100.
  return (((p & 0x00FF00FF) * k >> 8) & 0x00FF00FF) | (((p & 0x0000FF00) * k >> 8) & 0x0000FF00) | (p & 0xFF000000);
}

// Each colour times 255 / alpha, to the nearest level.
inline uint32_t DivideAlpha(uint32_t p) {
  const uint32_t a = p >> 24;
  // Alpha 0 would divide by zero and alpha 255 changes nothing, so both pass through.
  if (a == 0 || a == 255) return p;
  uint32_t out = p & 0xFF000000;
  for (int c = 0; c < 24; c += 8) {
    // With alpha 128 a level of 100 becomes (25500 + 64) / 128 = 199. A level above its alpha,
    // such as 200, would give 398 and is held at 255.
    const uint32_t v = (((p >> c) & 255) * 255 + a / 2) / a;
    out |= (v > 255 ? 255 : v) << c;
  }
  return out;
}

inline uint32_t SwapRB(uint32_t p) { return (p & 0xFF00FF00) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16); }

inline uint32_t GrayLevel(uint32_t p) {
  const uint32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
  // The weights add up to 256, so a gray keeps its level and white stays 255.
  return (75 * r + 149 * g + 32 * b) >> 8;
}

}  // namespace

// Each level to the nearest code: the code whose repeated top bits (the
// expansion of mglUnpackPixelRGB565, as other readers expand it) come
// nearest the level; a level that is such an expansion keeps its code.
uint16_t mglPackPixelRGB565(uint32_t p) {
  const uint32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
  // Adding 127 rounds to the nearest code. A red of 7 gives (217 + 127) / 255 = 1, which expands
  // to 8; cutting off the low bits would give 0.
  return static_cast<uint16_t>((((r * 31 + 127) / 255) << 11) | (((g * 63 + 127) / 255) << 5) | ((b * 31 + 127) / 255));
}

uint32_t mglUnpackPixelRGB565(uint32_t v) {
  const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return Pack((b << 3) | (b >> 2), (g << 2) | (g >> 4), (r << 3) | (r >> 2), 255);
}

uint32_t mglPixelYUVToRGB(uint32_t p) {
  const int32_t y = p & 255, u = (p >> 8) & 255, v = (p >> 16) & 255;
  // Red gains 1.5 times V - 128, which is e, and green loses half of that. Y 100, U 128, V 200
  // gives e = 108, so red 208, green 46 and blue 100. With both chromas at 128 all terms are zero
  // and the result is a gray of level Y.
  const int32_t e = (3 * v - 384) >> 1;
  const uint32_t b = Clamp255(y + ((7 * u - 896) >> 2));
  const uint32_t g = Clamp255(y - ((3 * u - 384) >> 3) - (e >> 1));
  const uint32_t r = Clamp255(y + e);
  return Pack(b, g, r, p >> 24);
}

uint32_t mglPixelRGBToYUV(uint32_t p) {
  const int32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
  const uint32_t y = static_cast<uint32_t>((149 * g + 75 * r + 32 * b) >> 8);
  // The chroma weights cancel out, so any gray gives exactly 128, the 0x8000 offset shifted down.
  // The offset also keeps the sum from going negative: pure red gives Y 74, U 85, V 248.
  const uint32_t u = static_cast<uint32_t>((128 * b - 85 * g - 43 * r + 0x8000) >> 8) & 255;
  const uint32_t v = static_cast<uint32_t>((121 * r - 100 * g - 21 * b + 0x8000) >> 8) & 255;
  return Pack(y, u, v, p >> 24);
}

// The result holds lightness, saturation, hue and the unchanged alpha, from the low byte up. Hue
// runs round the circle in 256 steps, with red at 0, green at 85 and blue at 171. The conversion
// is in integers, so a round trip through mglPixelHSBToRGB may be off by a level or so.
uint32_t mglPixelRGBToHSB(uint32_t p) {
  int32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
  const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const int32_t l = (mx + mn + 1) >> 1;
  int32_t h = 0;
  // Move the colour to lightness 128, measuring how far it reaches.
  if (l >= 1 && l <= 128) {
    // k is 128 / l with eight fraction bits. Red 96, green 32, blue 32 has l = 64 and k = 512, so
    // it becomes 192, 64, 64 with h = 64, and s below is 128. Black has l = 0 and takes neither
    // branch, which avoids a division by zero.
    const int32_t k = ((l >> 1) + 0x8000) / l;
    r = (r * k) >> 8, g = (g * k) >> 8, b = (b * k) >> 8;
    h = ((mx * k) >> 8) - 128;
  } else if (l > 128) {
    // The same scaling mirrored at the white end, on the distances from 255. l is at most 255, so
    // the divisor is at least 1.
    const int32_t k = (((256 - l) >> 1) + 0x8000) / (256 - l);
    r = (((r - 255) * k) >> 8) + 256, g = (((g - 255) * k) >> 8) + 256, b = (((b - 255) * k) >> 8) + 256;
    // Above the middle the darkest channel reaches farthest from 128, so the minimum is measured
    // instead of the maximum.
    h = -128 - (((mn - 255) * k) >> 8);
  }
  // The clamp also takes up small negative values of h that rounding leaves for grays.
  const int32_t s = std::clamp(2 * h, 0, 255);
  // Stretch it to full saturation.
  if (s > 0) {
    // m is 255 / s with eight fraction bits. In the example above it is 510, which spreads 192,
    // 64, 64 to 255, 0, 0, so the hue depends only on the middle channel.
    const int32_t m = ((s >> 1) + 0xFF00) / s;
    r = static_cast<int32_t>(Clamp255((((r - 128) * m) >> 8) + 128));
    g = static_cast<int32_t>(Clamp255((((g - 128) * m) >> 8) + 128));
    b = static_cast<int32_t>(Clamp255((((b - 128) * m) >> 8) + 128));
  }
  // 43 / 256 is about a sixth of the circle: a middle channel of 255 moves the hue 42 steps away
  // from the nearest primary.
  auto t = [](int32_t v) { return (43 * v) >> 8; };
  int32_t hue;
  if (r >= g && r >= b)
    hue = g >= b ? t(g) : -t(b);
  else if (g >= b)
    hue = b >= r ? 85 + t(b) : 85 - t(r);
  else
    hue = r < g ? 171 - t(g) : 171 + t(r);
  // The mask wraps hues just below red: red 255, green 0, blue 128 gives -21, stored as 235.
  return Pack(static_cast<uint32_t>(l), static_cast<uint32_t>(s), static_cast<uint32_t>(hue) & 255, p >> 24);
}

uint32_t mglPixelHSBToRGB(uint32_t p) {
  const int32_t l = p & 255, s = (p >> 8) & 255, h = (p >> 16) & 255;
  // Hues above 128 become negative so that the distance to red is measured the short way round:
  // 235 is -21.
  const int32_t hw = h > 128 ? h - 256 : h;
  auto channel = [&](int32_t d) {
    // d is the distance from the hue where this channel peaks. The channel is full up to 42 steps
    // away and falls to 0 at 86.
    const int32_t raw = static_cast<int32_t>(Clamp255(((86 - (d < 0 ? -d : d)) * 1518) >> 8));
    // Saturation draws the channel towards 128, and with s = 0 the hue has no effect. The next
    // step then scales it towards black or white by the lightness. Lightness 64, saturation 128,
    // hue 0 gives red 191 and then (64 * 191) >> 7 = 95.
    const int32_t c1 = (((raw - 128) * s) >> 8) + 128;
    return static_cast<uint32_t>(l <= 128 ? (l * c1) >> 7 : (((c1 - 255) * (255 - l)) >> 7) + 255);
  };
  return Pack(channel(h - 170), channel(h - 85), channel(hw), p >> 24);
}

void mglSetAlphaPlain(void* o, const void* i, uint32_t n) {
  ForEachWord(o, i, n, [](uint32_t p) { return p | 0xFF000000u; });
}
void mglMultiplyAlphaPlain(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, MultiplyAlpha); }
void mglRGBToYUVPlain(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, mglPixelRGBToYUV); }
// mglConvertImageBuffer compares its first routine with this one to leave the fill out, so
// SelectDirect must go on returning this very function for a plain alpha fill.
void mglConvertLineSetAlpha(void* o, const void* i, uint32_t n) { mglSetAlphaSSE2(o, i, n); }
void mglConvertLineMultiplyAlpha(void* o, const void* i, uint32_t n) { mglMultiplyAlphaSSE2(o, i, n); }
void mglConvertLineDivideAlpha(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, DivideAlpha); }
void mglConvertLineGrayToRGB(void* o, const void* i, uint32_t n) {
  // The level fills the alpha byte too, so 0x40 gives 0x40404040.
  ForEachWord(o, i, n, [](uint32_t p) { return (p & 255) * 0x01010101u; });
}
void mglConvertLineRGBToGray(void* o, const void* i, uint32_t n) {
  ForEachWord(o, i, n, [](uint32_t p) { return GrayLevel(p) * 0x010101u | (p & 0xFF000000u); });
}
void mglConvertLineSwapRB(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, SwapRB); }
void mglConvertLineSwapRBSetAlpha(void* o, const void* i, uint32_t n) {
  ForEachWord(o, i, n, [](uint32_t p) { return SwapRB(p) | 0xFF000000u; });
}
void mglConvertLineYUVToRGB(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, mglPixelYUVToRGB); }
void mglConvertLineYUVToRGBSetAlpha(void* o, const void* i, uint32_t n) {
  ForEachWord(o, i, n, [](uint32_t p) { return mglPixelYUVToRGB(p) | 0xFF000000u; });
}
void mglConvertLineRGBToYUV(void* o, const void* i, uint32_t n) { mglRGBToYUVSSE2(o, i, n); }
void mglConvertLineHSBToRGB(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, mglPixelHSBToRGB); }
void mglConvertLineHSBToRGBSetAlpha(void* o, const void* i, uint32_t n) {
  ForEachWord(o, i, n, [](uint32_t p) { return mglPixelHSBToRGB(p) | 0xFF000000u; });
}
void mglConvertLineRGBToHSB(void* o, const void* i, uint32_t n) { ForEachWord(o, i, n, mglPixelRGBToHSB); }

namespace {

// The converter table by destination and source type (colour models 1 to
// 6): the routine, and the one used when the destination adds alpha to a
// source without it. formatRGB from formatRGB is decided by the alpha
// flags in SelectDirect.
struct ConverterEntry {
  MGLPixelLineProc plain;
  MGLPixelLineProc alphaFill;
};
constexpr int kModels = 7;
// Rows are destinations, columns sources. An empty entry yields null, and mglSelectPixelConverter
// then looks for a way through formatRGB if one side is formatBGR.
constexpr ConverterEntry kConverters[kModels][kModels] = {
    {},
    // destination formatRGB
    {{},
     {},
     {mglConvertLineGrayToRGB, mglConvertLineGrayToRGB},
     {mglConvertLineSwapRB, mglConvertLineSwapRBSetAlpha},
     {mglConvertLineYUVToRGB, mglConvertLineYUVToRGBSetAlpha},
     {},
     {mglConvertLineHSBToRGB, mglConvertLineHSBToRGBSetAlpha}},
    // destination formatGray
    {{}, {mglConvertLineRGBToGray, mglConvertLineRGBToGray}, {}, {}, {}, {}, {}},
    // destination formatBGR
    {{},
     {mglConvertLineSwapRB, mglConvertLineSwapRBSetAlpha},
     {mglConvertLineGrayToRGB, mglConvertLineGrayToRGB},
     {},
     {},
     {},
     {}},
    // destination formatYUV
    {{}, {mglConvertLineRGBToYUV, mglConvertLineRGBToYUV}, {}, {}, {}, {}, {}},
    {},
    // destination formatHSB
    {{}, {mglConvertLineRGBToHSB, mglConvertLineRGBToHSB}, {}, {}, {}, {}, {}},
};

// The colour model of a format word: its type with a 4:2:2 layout of
// formatYUV set aside.
uint32_t Model(uint32_t format) {
  const uint32_t type = format & formatTypeMask;
  // The 4:2:2 readers already deliver plain YUV pixels, so the converters need not know the
  // layout. Any other layout number leaves the type at 256 or more, which SelectDirect turns down.
  if ((type & 0xFF) == formatYUV && (type >> 8) >= 1 && (type >> 8) <= 4) return formatYUV;
  return type;
}

MGLPixelLineProc SelectDirect(uint32_t fd, uint32_t fs) {
  const uint32_t md = Model(fd), ms = Model(fs);
  if (md >= kModels || ms >= kModels) return nullptr;
  const bool alphaFill = (fd & formatFlagAlpha) && !(fs & formatFlagAlpha);
  if (md == formatRGB && ms == formatRGB) {
    // Tested before the product flags: a source without alpha has nothing to multiply or divide
    // by.
    if (alphaFill) return mglConvertLineSetAlpha;
    const uint32_t noProductD = fd & formatFlagNoProductOfAlpha, noProductS = fs & formatFlagNoProductOfAlpha;
    // Null here means that the pixels already agree, not that the conversion is impossible.
    if (noProductD == noProductS) return nullptr;
    // A source whose colours are not yet multiplied by alpha is multiplied for a destination that
    // expects it; the other way round they are divided.
    return noProductS ? mglConvertLineMultiplyAlpha : mglConvertLineDivideAlpha;
  }
  const ConverterEntry& e = kConverters[md][ms];
  return alphaFill ? e.alphaFill : e.plain;
}

}  // namespace

MGLPixelLineProc mglSelectPixelConverter(uint32_t fd, uint32_t fs, MGLPixelLineProc* second) {
  if (second) *second = nullptr;
  if (MGLPixelLineProc direct = SelectDirect(fd, fs)) return direct;
  if (Model(fs) != formatBGR && Model(fd) != formatBGR) return nullptr;
  // Through type 1 with the destination's flags.
  const uint32_t middle = (fd & ~formatTypeMask) | formatRGB;
  // The middle format has the destination's flags, so any alpha fill falls to the first step and
  // the second only changes the model. YUV to BGR runs YUV to RGB and then swaps red and blue.
  const MGLPixelLineProc a = SelectDirect(middle, fs), b = SelectDirect(fd, middle);
  // A caller that gives no place for the second routine gets null rather than half a conversion.
  if (!a || !b || !second) return nullptr;
  *second = b;
  return a;
}

MGLPixelLineProc mglSelectPixelReader(uint32_t format, uint32_t depth) {
  const uint32_t layout = (format >> 8) & 0xFF;
  if (layout != 0) {
    // A layout number has meaning only with formatYUV, and its reader is chosen without looking at
    // the depth.
    if ((format & 0xFF) != formatYUV || layout > 4) return nullptr;
    return kReaders422[layout];
  }
  const int index = RoutineIndex(format, depth);
  return index < 0 ? nullptr : kReaders[index];
}

MGLPixelLineProc mglSelectPixelWriter(uint32_t format, uint32_t depth) {
  const int index = RoutineIndex(format, depth);
  return index < 0 ? nullptr : kWriters[index];
}

void mglExpandPaletteLine(uint32_t* line, const uint32_t* palette, uint32_t count) {
  // The reader left the index in the low byte, which is replaced by the palette's colour. The
  // palette must cover every index that occurs in the line.
  for (uint32_t i = 0; i < count; ++i) line[i] = palette[line[i] & 255];
}

void mglCopyPixelLine(void* output, const void* input, uint32_t count) {
  std::memmove(output, input, size_t(count) * 4);
}

namespace {

// Bytes a pixel that the routine reading or writing a side addresses.
int32_t ReaderStep(uint32_t format, uint32_t depth, MGLPixelLineProc reader) {
  if (!reader) return 4;
  // In 4:2:2 two pixels share four bytes, so each counts as two whatever the depth says.
  return ((format >> 8) & 0xFF) != 0 ? 2 : static_cast<int32_t>(depth / 8);
}

}  // namespace

// Runs each line through up to four stages: reader, palette, one or two converters, writer. A
// stage that is not needed is null and is skipped, and the stages meet in 32-bit working pixels.
// Both images are clipped first, and only the clipped views are walked.
int32_t mglConvertImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                              const MGLImageRect* rectSrc) {
  if (!imgDst || !imgSrc || !imgDst->pixels || !imgSrc->pixels) return mglResultInvalid;
  const uint32_t fd = imgDst->info.format, fs = imgSrc->info.format;
  MGLPixelLineProc second = nullptr;
  MGLPixelLineProc first = mglSelectPixelConverter(fd, fs, &second);
  const MGLPixelLineProc reader = mglSelectPixelReader(fs, imgSrc->info.depth);
  const MGLPixelLineProc writer = mglSelectPixelWriter(fd, imgDst->info.depth);
  const uint32_t* palette = (fs & formatFlagPalette) ? imgSrc->palette : nullptr;
  // With no converter, sides of equal pixel pitch are copied as they stand, and so are sides with
  // neither reader nor writer. Past this point at least one of the three routines is present, on
  // which the last branch of the loop relies.
  if (!first && (imgSrc->info.pitchPixel == imgDst->info.pitchPixel || (!reader && !writer)))
    return mglCopyImageBuffer(imgDst, imgSrc, x, y, rectSrc);
  // Alpha is filled only for a source without alpha, whose reader already
  // gives 255: the fill is then left out (not after a palette, whose
  // entries carry their own alpha).
  if (first == mglConvertLineSetAlpha && reader && !palette) first = nullptr;
  // A side that no routine reads or writes is addressed as working pixels;
  // a side read by a reader must hold what it steps over. Anything smaller
  // (1-, 2- or 4-bit pixels, say) would be run past its lines.
  if (imgSrc->info.pitchPixel < ReaderStep(fs, imgSrc->info.depth, reader) ||
      (!writer && imgDst->info.pitchPixel < 4))
    return mglResultInvalid;

  MGLImageBuffer viewDst, viewSrc;
  // Any result other than 0 ends the call with that value, before the scratch memory is taken.
  if (const int32_t r = mglClipImageBuffers(&viewDst, &viewSrc, imgDst, imgSrc, x, y, rectSrc)) return r;
  const uint32_t width = static_cast<uint32_t>(viewDst.info.width);
  const int32_t height = viewDst.info.height;
  // Eight bytes a pixel make two lines of working pixels, the first for converted pixels and the
  // second for those just read.
  auto* scratch = static_cast<uint32_t*>(
      zslHeapAllocate(zslGetGlobalHeap(), size_t(width) * 8, ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE));
  if (!scratch) return mglResultInvalid;
  uint32_t* converted = scratch;
  uint32_t* read = scratch + width;

  uint8_t* dstLine = viewDst.pixels;
  const uint8_t* srcLine = viewSrc.pixels;
  for (int32_t line = 0; line < height; ++line) {
    if (first) {
      const void* in = srcLine;
      if (reader) {
        reader(read, srcLine, width);
        if (palette) mglExpandPaletteLine(read, palette, width);
        in = read;
      }
      // Without a writer the destination itself holds working pixels, so the converter writes
      // there directly.
      void* out = writer ? static_cast<void*>(converted) : dstLine;
      first(out, in, width);
      // The second step works in place, so a converter that can come second must allow its input
      // and output to be the same line.
      if (second) second(out, out, width);
      if (writer) writer(dstLine, converted, width);
    } else if (reader && writer) {
      reader(read, srcLine, width);
      if (palette) mglExpandPaletteLine(read, palette, width);
      writer(dstLine, read, width);
    } else if (reader) {
      // The destination takes working pixels here, so the palette is applied on its own line
      // without scratch.
      reader(dstLine, srcLine, width);
      if (palette) mglExpandPaletteLine(reinterpret_cast<uint32_t*>(dstLine), palette, width);
    } else {
      // Only a writer can be left here: first is dropped only when there is a reader, and the case
      // without any routine returned earlier.
      writer(dstLine, srcLine, width);
    }
    dstLine += viewDst.info.pitchLine;
    srcLine += viewSrc.info.pitchLine;
  }
  zslHeapFree(zslGetGlobalHeap(), scratch, 0);
  return mglResultOK;
}

int32_t mglSwapImageRedAndBlue(MGLImageBuffer* buffer) {
  if (!buffer) return mglResultInvalid;
  const uint32_t type = buffer->info.format & formatTypeMask;
  if (type != formatRGB && type != formatBGR) return mglResultInvalid;
  buffer->info.format = (buffer->info.format & ~formatTypeMask) | (type == formatRGB ? formatBGR : formatRGB);
  const int32_t step = buffer->info.pitchPixel;
  if (buffer->info.depth <= 23 || !buffer->pixels || step < 3) return mglResultInvalid;
  uint8_t* line = buffer->pixels;
  for (int32_t y = 0; y < buffer->info.height; ++y, line += buffer->info.pitchLine) {
    uint8_t* p = line;
    // Red and blue lie in bytes 0 and 2 in both orders, so one exchange serves both directions,
    // and a fourth byte is left as it is.
    for (int32_t x = 0; x < buffer->info.width; ++x, p += step) std::swap(p[0], p[2]);
  }
  return mglResultOK;
}

}  // namespace MirelGL
