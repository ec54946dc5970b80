// A font object with fixed metrics for layout tests: narrow units (below
// 0x100) advance `narrow`, wide ones `wide`; every cell is `height` tall
// with ascent height - 2; a printable unit's glyph is a solid box of its
// advance x height at the cell's corner. Units in `failing` give an error;
// narrow units in `broad` advance `wide`.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_font.h"

namespace test_support {

class FixedTestFont : public MirelGL::MGLFontObject {
 public:
  int32_t narrow = 8;
  int32_t wide = 16;
  int32_t height = 16;
  std::u16string failing;
  std::u16string broad;  // narrow units that advance `wide`
  int calls = 0;

  // An instance for a style sized by it (a positive nSize sets the height
  // and wide advance, half of it the narrow one), so that the object can
  // stand in the font stock.
  MirelGL::MGLFontObject* CreateFontInstance(const MirelGL::MGLFontStyle& style) override {
    auto* font = new FixedTestFont;
    font->narrow = narrow;
    font->wide = wide;
    font->height = height;
    font->failing = failing;
    font->broad = broad;
    font->CreateFont(style);
    return font;
  }
  int CreateFont(const MirelGL::MGLFontStyle& style) override {
    if (style.nSize > 0) {
      height = wide = style.nSize;
      narrow = style.nSize / 2;
    }
    return 0;
  }
  int GetMetrics(uint8_t* buffer, size_t size, MirelGL::MGLFontMetrics* m, char16_t code) override {
    ++calls;
    if (failing.find(code) != std::u16string::npos) return 1;
    *m = MirelGL::MGLFontMetrics();
    m->nAscent = std::max(height - 2, 0);
    m->nDescent = std::min(height, 2);
    m->nHeight = height;
    m->nAdvance = code >= 0x100 || broad.find(code) != std::u16string::npos ? wide : narrow;
    if (code > 0x20 && code != 0x3000) {
      m->wGlyph = m->nAdvance;
      m->hGlyph = height;
    }
    const size_t bytes = size_t(std::max(m->wGlyph, 0)) * size_t(std::max(m->hGlyph, 0));
    if (buffer) {
      if (size < bytes) return 1;
      std::memset(buffer, 255, bytes);
    }
    return 0;
  }
};

}  // namespace test_support
