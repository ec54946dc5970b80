// Fixtures of the widget tests: a fixed-advance font registered as the
// face "Fixed" (narrow units 8 pixels, wide ones 16, cells 16 tall), heap
// balance around each test, and glyph position helpers.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "legacy/widget/e_real_font_image.h"
#include "tests/legacy/e_sprite_test_support.h"
#include "tests/support/fixed_test_font.h"

class WidgetTest : public SpriteTest {
 protected:
  void SetUp() override {
    MirelGL::MGLFont::ReleaseFontTables();
    MirelGL::MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
    SpriteTest::SetUp();
  }
  void TearDown() override {
    SpriteTest::TearDown();
    MirelGL::MGLFont::ReleaseFontTables();
  }

  // A font of the fixed face; size 0 keeps 8/16/16, size n gives n/2, n, n.
  static MirelGL::MGLFont* FixedFont(int32_t size = 0) {
    auto* font = new MirelGL::MGLFont;
    MirelGL::MGLFontStyle style;
    style.nSize = size;
    style.strFace = u"Fixed";
    font->CreateFont(style);
    return font;
  }
};

struct GlyphAt {
  int32_t x, y, w, h;
  bool operator==(const GlyphAt&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const GlyphAt& g) {
  return os << "{" << g.x << ", " << g.y << ", " << g.w << ", " << g.h << "}";
}

inline std::vector<GlyphAt> Glyphs(const ERealFontImage& layout) {
  std::vector<GlyphAt> out;
  for (int32_t i = 0; i < layout.GetGlyphCount(); ++i) {
    EImageSprite* g = layout.GetGlyph(uint32_t(i));
    ZGL_SPRITE_PARAM p;
    g->GetParameters(p);
    out.push_back({p.x, p.y, g->GetWidth(), g->GetHeight()});
  }
  return out;
}

// Glyphs whose image starts above row y.
inline int CountAbove(const ERealFontImage& layout, int32_t y) {
  int n = 0;
  for (const GlyphAt& g : Glyphs(layout)) n += g.y < y ? 1 : 0;
  return n;
}
