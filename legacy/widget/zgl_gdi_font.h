// The few GDI font records and calls the old widgets use, over the
// platform's font faces (FreeType through platform/font_face.h).
//
// LOGFONTA is the Windows record field for field (14 fields, a 32-byte face
// name in the ANSI code page); it meets the platform only here and in the
// MirelGL font style conversion (ToPlatformLogFont). An HFONT is an opened
// face: its pixel size comes from the height (a negative height counts in
// points at 96 pixels per inch, as the old layer's styles mean it; 0 takes
// 16 pixels). Glyph calls take the character as a UTF-16 unit (the "W"
// forms) or as an ANSI code-page code, lead * 256 + trail (the "A" forms).
// Grey bitmaps carry 65 levels (0..64), rows padded to 4 bytes; 1-bit
// bitmaps run most significant bit first, rows padded to 4 bytes.
#pragma once
#include <cstdint>

#include "platform/log_font.h"
#include "zsl/zgl_rect.h"

constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr size_t LF_FACESIZE = 32;

struct LOGFONTA {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};

// Copies face into a face field, cut to 31 bytes on a character boundary
// (a Shift-JIS lead byte is never left without its trail); null clears it.
void zglSetFaceName(char (&field)[LF_FACESIZE], const char* face);

// The record at the platform boundary: height, weight, italic and face.
platform::LogFont ToPlatformLogFont(const LOGFONTA& font);

struct ZGLGdiFont;
using HFONT = ZGLGdiFont*;

// Null when no face can be opened.
HFONT CreateFontIndirectA(const LOGFONTA* font);
// False for null.
bool DeleteObject(HFONT font);
// The record the handle was made from; false for null.
bool GetLogFontOfHandle(HFONT font, LOGFONTA* out);

constexpr uint32_t GGO_BITMAP = 1;
constexpr uint32_t GGO_GRAY8_BITMAP = 6;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;

struct GLYPHMETRICS {
  uint32_t gmBlackBoxX;
  uint32_t gmBlackBoxY;
  ZGL_POINT gmptGlyphOrigin;  // left of the black box, top above the baseline
  int16_t gmCellIncX;
  int16_t gmCellIncY;
};

struct ABC {
  int32_t abcA;
  uint32_t abcB;
  int32_t abcC;
};

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

// The bitmap's size in bytes with a null buffer or size 0, else the bytes
// written (at most size); GDI_ERROR for a character without a glyph (a
// space) or a bitmap larger than size.
uint32_t GetGlyphOutlineA(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer);
uint32_t GetGlyphOutlineW(HFONT font, uint32_t code, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer);
// The advance of one character; false without a font.
bool GetCharWidthA(HFONT font, uint32_t code, int32_t* width);
bool GetCharWidthW(HFONT font, uint32_t code, int32_t* width);
bool GetCharABCWidthsA(HFONT font, uint32_t code, ABC* abc);
bool GetCharABCWidthsW(HFONT font, uint32_t code, ABC* abc);

// An ANSI code-page code (lead * 256 + trail, or one byte) as a UTF-16 unit.
char16_t zglCodeToUnicode(uint32_t code);
// A UTF-16 unit as its ANSI code-page code; 0x3F ('?') when it has none.
uint16_t zglUnicodeToCode(char16_t unit);
