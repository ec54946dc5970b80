// ERealFontImage: the old widgets' text layouter and glyph rasteriser.
//
// A put operation lays a text out in the box from the pen and appends one
// EImageSprite per drawn character to the glyph list (8-bit grey image of
// the glyph's black box, 0 empty, 255 covered; placed at the image's
// top-left). Glyphs come from the attached MirelGL font object, else from
// the GDI font (legacy/widget/zgl_gdi_font.h). The list only grows until
// DeleteGlyphs; the pen is the only other state a put changes.
//
// Character codes: in wide mode, and whenever a font object is attached,
// the text is handled as UTF-16 units. Otherwise (narrow mode, GDI glyphs)
// it is first turned into ANSI code-page codes (lead * 256 + trail for a
// double-byte character), and the line-start table and the full-width
// space are compared in that form. The system answers the version test
// with 5.1 or later, so the layouter runs in narrow mode.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "legacy/sprite/e_image_sprite.h"
#include "legacy/widget/zgl_gdi_font.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/zsl_object.h"

// The 44 characters that may not begin a line.
extern const char16_t kLineStartForbiddenChars[];
// 65 grey levels (0..64) of a GDI 8-bit glyph bitmap to 0..255.
extern const uint8_t kGrayLevelTable[256];

class ERealFontImage : public ZSLObject {
  ZSL_DECLARE_CLASS(ERealFontImage, ZSLObject)
 public:
  ERealFontImage();
  ~ERealFontImage() override;
  ERealFontImage(const ERealFontImage&) = delete;
  ERealFontImage& operator=(const ERealFontImage&) = delete;

  // Returns the index of the first character that did not fit (the text's
  // length in codes when all fitted); 0 for null.
  virtual int32_t PutText(const char16_t* text);
  // One line from (x, y), the characters spread over width; returns 0.
  virtual int32_t PutTextJustified(const char16_t* text, int32_t x, int32_t y, int32_t width);
  virtual EImageSprite* CreateGlyphSprite();
  virtual void AddGlyphSprite(EImageSprite* sprite);

  // Sum of the advances of every character (no pitch); 0 for null.
  int32_t MeasureText(const char16_t* text);
  int32_t GetGlyphCount() const { return int32_t(m_pGlyphs->GetCount()); }
  EImageSprite* GetGlyph(uint32_t index) const { return m_pGlyphs->GetAt(index); }
  void DeleteGlyphs() { m_pGlyphs->RemoveAll(); }
  // Draws glyphs first .. end - 1 (end < 0: to the last); returns 0.
  int32_t PaintGlyphs(ZGLRenderContext* context, int32_t first, int32_t end);
  // Pen to the start of the next line; returns the new along coordinate.
  int32_t NewLine(int32_t indent);
  void ResetLineStartForbidden();
  // Whether the code is in the table of the codes in use (see above).
  bool IsLineStartForbidden(uint32_t code) const;
  EImageSprite* CreateGlyphImage(const BITMAPINFOHEADER* header, const void* bits);
  // Turned 90 degrees clockwise into a new sprite; glyph is deleted.
  EImageSprite* RotateGlyph(EImageSprite* glyph);
  static void ExpandGrayLevels(ZGL_IMAGE_INFO* image);

  bool IsWide() const { return m_bWide; }
  // Sets the font object (owned), deleting the previous one.
  void SetFontObject(MirelGL::MGLFont* font);

  // Public fields, set by the widgets.
  MirelGL::MGLFont* m_pFont = nullptr;  // owned
  HFONT m_hFont = nullptr;              // not owned
  EObjArray<EImageSprite>* m_pGlyphs;
  int32_t m_nLeft = 0, m_nTop = 0, m_nRight = 640, m_nBottom = 480;
  uint32_t m_nColour = 0xFFFFFF;
  int32_t m_nTransparency = 0;
  int32_t m_xPen = 0, m_yPen = 0;
  int32_t m_nLineHeight = 16;
  int32_t m_nIndent = 0;
  int32_t m_nPitch = 0;
  int32_t m_nMinHyphenWord = 6;
  uint32_t m_nMaxPullBack = 3;
  // Narrow mode: the table as code-page codes; the wide table serves when
  // a font object is attached (its text stays wide).
  EWideString m_wstrLineStartForbidden;
  bool m_bVertical = false;
  bool m_bSmooth = true;

 private:
  using OutlineProc = uint32_t (*)(HFONT, uint32_t, uint32_t, GLYPHMETRICS*, uint32_t, void*);
  using WidthProc = bool (*)(HFONT, uint32_t, int32_t*);
  using AbcProc = bool (*)(HFONT, uint32_t, ABC*);

  // Where a rasterised glyph's image sits relative to the pen.
  struct Glyph {
    EImageSprite* sprite = nullptr;
    int32_t left = 0;    // from the pen along the line
    int32_t top = 0;     // font object: top offset in the cell; GDI: origin y above the baseline
    int32_t ascent = 0;  // font object only
  };

  bool CodesAreWide() const { return m_bWide || m_pFont != nullptr; }
  uint32_t FullWidthSpace() const { return CodesAreWide() ? 0x3000u : 0x8140u; }
  void PrepareCodes(const char16_t* text, std::vector<uint32_t>* codes) const;
  // Advance and bitmap bytes of one code.
  int32_t Measure(uint32_t code, size_t* bitmapBytes);
  Glyph Rasterise(uint32_t code, std::vector<uint8_t>& buffer);
  void Place(EImageSprite* sprite, int32_t x, int32_t y);
  // The glyph of code at the pen (horizontal or vertical); the pen stays.
  void DrawAtPen(uint32_t code, std::vector<uint8_t>& buffer);

  bool m_bWide = false;
  OutlineProc m_pfnOutline;
  WidthProc m_pfnWidth;
  AbcProc m_pfnAbc;
  EWideString m_wstrWideTable;
};
