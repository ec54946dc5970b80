// Fixtures of the widget tests: a fixed-advance font registered as the
// face "Fixed" (narrow units 8 pixels, wide ones 16, cells 16 tall), heap
// balance around each test, and glyph position helpers.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "legacy/widget/e_real_font_image.h"
#include "legacy/widget/zgl_text_style.h"
#include "tests/legacy/e_sprite_test_support.h"
#include "tests/support/fixed_test_font.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"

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

// Parses Shift-JIS XML (the literals here) into root's children.
inline ZSLResult ParseDescription(EDescription& root, const char* text) {
  EStreamBuffer buffer(text, static_cast<uint32_t>(std::strlen(text)));
  return root.ReadDescription(&buffer, EDescription::modeEntities, 0);
}

// A text style on the fixed face: left aligned, lines of 16, white text.
inline ZGL_TEXT_STYLE FixedTextStyle(const char16_t* text) {
  ZGL_TEXT_STYLE s;
  std::memset(&s, 0, sizeof s);
  s.text = text;
  s.font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(s.font.lfFaceName, "Fixed");
  s.layout = ZGL_RECT(0, 0, 639, 479);
  s.textColour = 0xFFFFFF;
  s.shadowTransparency = ZGL_TRANSPARENCY_NONE;
  s.borderTransparency = ZGL_TRANSPARENCY_NONE;
  s.lineHeight = 16;
  return s;
}
