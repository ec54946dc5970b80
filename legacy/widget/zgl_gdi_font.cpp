// GDI font calls over the platform's font faces.
#include "legacy/widget/zgl_gdi_font.h"

#include <cstring>
#include <memory>

#include "platform/codepage_932.h"
#include "platform/font_face.h"

// Owns the opened face, so deleting the handle closes it. The record is kept beside it because the
// face is opened with a converted pixel size, from which the caller's height could not be told
// again.
struct ZGLGdiFont {
  std::unique_ptr<platform::FontFace> face;
  LOGFONTA font;  // as it was made
};

namespace {

constexpr int32_t kDefaultPixels = 16;
constexpr int64_t kPixelsPerInch = 96;

// Pixel (em) size of a LOGFONTA height: negative heights count in points.
int32_t PixelSize(int32_t height) {
  if (height == 0) return kDefaultPixels;
  if (height > 0) return height;
  // The 36 is half the divisor, so the result rounds to the nearest pixel: -12 gives (36 + 1152) /
  // 72 = 16, and -11 gives 1092 / 72 = 15. The product is taken in 64 bits because 96 times a
  // large height overflows 32.
  return int32_t((36 - kPixelsPerInch * int64_t(height)) / 72);
}

// Shared by both outline calls once the character is a UTF-16 unit. Metrics are filled before the
// buffer is looked at, so a size query, or a call whose buffer turns out too small, still gets
// them; a character without a glyph leaves them untouched.
uint32_t GlyphOutline(HFONT font, char16_t unit, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                      void* buffer) {
  if (!font || !font->face || (format != GGO_BITMAP && format != GGO_GRAY8_BITMAP)) return GDI_ERROR;
  // Holding the shared pointer keeps the glyph's bits alive until the copy below is done.
  std::shared_ptr<const platform::CachedFaceGlyph> cached = font->face->CachedGlyph(unit, format == GGO_GRAY8_BITMAP);
  if (!cached->have) return GDI_ERROR;
  const platform::FaceGlyph& g = cached->glyph;
  if (metrics) {
    metrics->gmBlackBoxX = uint32_t(g.width);
    metrics->gmBlackBoxY = uint32_t(g.height);
    metrics->gmptGlyphOrigin = ZGL_POINT(g.originX, g.originY);
    metrics->gmCellIncX = int16_t(cached->advance);
    metrics->gmCellIncY = 0;
  }
  const uint32_t bytes = uint32_t(g.bits.size());
  if (!buffer || size == 0) return bytes;
  if (size < bytes) return GDI_ERROR;
  if (bytes) std::memcpy(buffer, g.bits.data(), bytes);
  return bytes;
}

bool CharWidth(HFONT font, char16_t unit, int32_t* width) {
  if (!font || !font->face || !width) return false;
  *width = font->face->CachedGlyph(unit, true)->advance;
  return true;
}

// The three widths add up to the advance: origin 1, width 8 and advance 10 give A 1, B 8, C 1. C
// goes negative when the glyph reaches past its advance. Without a glyph the whole advance lands
// in C.
bool CharABC(HFONT font, char16_t unit, ABC* abc) {
  if (!font || !font->face || !abc) return false;
  std::shared_ptr<const platform::CachedFaceGlyph> g = font->face->CachedGlyph(unit, true);
  abc->abcA = g->have ? g->glyph.originX : 0;
  abc->abcB = g->have ? uint32_t(g->glyph.width) : 0;
  abc->abcC = g->advance - abc->abcA - int32_t(abc->abcB);
  return true;
}

}  // namespace

void zglSetFaceName(char (&field)[LF_FACESIZE], const char* face) {
  std::memset(field, 0, LF_FACESIZE);
  if (!face) return;
  size_t n = 0;
  while (face[n] && n < LF_FACESIZE - 1) {
    const bool lead = platform::IsSjisLeadByte(static_cast<unsigned char>(face[n]));
    // A lead byte at index 30 would need its trail at 31, which is kept for the terminator, so the
    // name ends at 30 bytes. A lead byte followed by the terminator is dropped too, which also
    // keeps the step of 2 from jumping over the end.
    if (lead && (n + 1 >= LF_FACESIZE - 1 || !face[n + 1])) break;
    n += lead ? 2 : 1;
  }
  std::memcpy(field, face, n);
}

platform::LogFont ToPlatformLogFont(const LOGFONTA& font) {
  platform::LogFont out;
  out.height = font.lfHeight;
  out.weight = font.lfWeight;
  out.italic = font.lfItalic != 0;
  // The length is bounded because a record filled by hand may use all 32 bytes without a
  // terminator.
  out.face.assign(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE - 1));
  return out;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) return nullptr;
  char face[LF_FACESIZE];
  std::memcpy(face, font->lfFaceName, LF_FACESIZE);
  // Ends the name in the local copy; the caller's record stays as it is and is stored unchanged in
  // the handle.
  face[LF_FACESIZE - 1] = 0;
  std::unique_ptr<platform::FontFace> opened = platform::FontFace::Open(
      face, -PixelSize(font->lfHeight), font->lfWeight >= platform::kFontWeightBold, font->lfItalic != 0);
  if (!opened) return nullptr;
  return new ZGLGdiFont{std::move(opened), *font};
}

bool DeleteObject(HFONT font) {
  if (!font) return false;
  delete font;
  return true;
}

char16_t zglCodeToUnicode(uint32_t code) { return char16_t(platform::ConvertSjisToUnicode(uint16_t(code))); }
// Units below 0x80 map to themselves and skip the table.
uint16_t zglUnicodeToCode(char16_t unit) { return unit < 0x80 ? unit : platform::ConvertUnicodeToSjis(unit); }

uint32_t GetGlyphOutlineA(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer) {
  return GlyphOutline(font, zglCodeToUnicode(code), format, metrics, size, buffer);
}
uint32_t GetGlyphOutlineW(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer) {
  return GlyphOutline(font, char16_t(code), format, metrics, size, buffer);
}
bool GetCharWidthA(HFONT font, uint32_t code, int32_t* width) { return CharWidth(font, zglCodeToUnicode(code), width); }
bool GetCharWidthW(HFONT font, uint32_t code, int32_t* width) { return CharWidth(font, char16_t(code), width); }
bool GetCharABCWidthsA(HFONT font, uint32_t code, ABC* abc) { return CharABC(font, zglCodeToUnicode(code), abc); }
bool GetCharABCWidthsW(HFONT font, uint32_t code, ABC* abc) { return CharABC(font, char16_t(code), abc); }

// Gives back the height as requested, so a record made with -12 returns -12, not 16.
bool GetLogFontOfHandle(HFONT font, LOGFONTA* out) {
  if (!font || !out) return false;
  *out = font->font;
  return true;
}
