/*
 * Turns a style record into positioned glyphs and then into pixels, and picks the font face such a
 * style can use. LayoutStyledText has to run first: it fills the layout with glyph sprites, which
 * DrawStyledText later stamps once per pass without measuring again. The two share just the layout
 * object, so style colours and shadow offsets can change between draws while font, text or
 * alignment changes need a new layout. ResolveFontFace and LogFontFromHandle stand apart and
 * prepare LOGFONTA data. The int32_t functions return 0 on missing arguments too, so the result
 * tells a caller nothing.
 */
#include "legacy/widget/zgl_text_style.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_font.h"
#include "platform/font_map.h"
#include "platform/text.h"

namespace {

// Replaces the style's bottom for left-aligned text, so lines keep running down past the layout
// rectangle.
constexpr int32_t kUnboundedBottom = 32767;
// Candidates of a face list looked up at most: each costs a font lookup
// (about a millisecond), and a skin's list may be of any length.
constexpr size_t kMaxFaceCandidates = 64;

// Pen positions from the box in 64 bits, kept at the int limits (a box may
// span the whole int range).
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Whether a face (Shift-JIS) names an installed TrueType or CFF family: a
// Windows face through the platform's face table, any other as a family.
bool IsInstalledOutlineFace(const char* face) {
  // A face without a table entry is looked up under its own name, converted to UTF-8 first.
  const platform::FontFaceMapping& mapping = platform::MapWindowsFontFace(face);
  const std::string family = mapping.windowsFace ? std::string(mapping.family) : platform::AnsiToUtf8(face);
  std::string path;
  int index = 0;
  bool exact = false;
  // A merely similar font does not count: without an exact match the face is taken as not
  // installed.
  if (family.empty() || !platform::FindFontFile(family.c_str(), &path, &index, &exact) || !exact) return false;
  // A path without a dot gives an empty extension and so false; "msgothic.TTC" gives ".ttc" after
  // lowering and passes.
  std::string ext = path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.'));
  // The cast matters because tolower is undefined for negative char values, which bytes above 127
  // can be.
  for (char& c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".otc";
}

// Stamps the glyph images as coverage masks in one colour, moved by (dx, dy). The layout is left
// as it is, so the passes of DrawStyledText can reuse it.
void DrawPass(PaintKernelTable* context, const ERealFontImage* layout, int32_t dx, int32_t dy, int32_t colour,
              int32_t transparency) {
  for (int32_t i = 0; i < layout->GetGlyphCount(); ++i) {
    EImageSprite* glyph = layout->GetGlyph(uint32_t(i));
    if (!glyph || !glyph->GetInfo()) continue;
    const ZGL_POINT at = glyph->GetSpritePosition();
    ZGL_DRAW_IMAGE_PARAM block{};
    block.flags = ZGL_DRAW_ALPHA | ZGL_DRAW_COVERAGE;
    block.x = Saturate(int64_t(at.x) + dx);  // a shadow offset may be any int
    block.y = Saturate(int64_t(at.y) + dy);
    block.source = glyph->GetInfo();
    block.colour0 = block.colour1 = uint32_t(colour);
    block.transparency = transparency;
    zglDrawImageNow(context, block);
  }
}

}  // namespace

int32_t LayoutStyledText(ERealFontImage* layout, const ZGL_TEXT_STYLE* style, int32_t extent[2]) {
  if (extent) extent[0] = extent[1] = 0;
  if (!layout || !style) return 0;
  layout->m_nLeft = style->layout.left;
  layout->m_nTop = style->layout.top;
  layout->m_nRight = style->layout.right;
  // The other alignments keep the rectangle's own bottom edge.
  layout->m_nBottom = style->align == ZGL_ALIGN_LEFT ? kUnboundedBottom : style->layout.bottom;

  auto* font = new MirelGL::MGLFont;
  MirelGL::MGLFontStyle fontStyle;
  std::u16string face;
  MirelGL::FromLogFont(ToPlatformLogFont(style->font), &fontStyle, &face);
  font->CreateFont(fontStyle);
  layout->SetFontObject(font);

  // Font, line height, indent, pitch and direction are set before the switch, because MeasureText
  // and the Put calls below work on this layout.
  layout->m_nLineHeight = style->lineHeight;
  layout->m_nIndent = style->indent;
  layout->m_nPitch = style->pitch;
  layout->m_bVertical = style->align == ZGL_ALIGN_TOP;
  const char16_t* text = style->text ? style->text : u"";
  const ZGL_RECT& r = style->layout;
  switch (style->align) {
    case ZGL_ALIGN_LEFT:
      layout->m_xPen = r.left;
      layout->m_yPen = r.top;
      break;
    case ZGL_ALIGN_TOP:
      layout->m_xPen = r.right;
      layout->m_yPen = r.top;
      break;
    case ZGL_ALIGN_RIGHT:
      // The right edge is inclusive, hence the + 1: right 99 and a measured width of 40 put the
      // pen at 60, so the text covers 60 to 99.
      layout->m_xPen = Saturate(int64_t(r.right) - layout->MeasureText(text) + 1);
      layout->m_yPen = r.top;
      break;
    case ZGL_ALIGN_CENTER:
      // Half of the free space goes to the left: left 0, right 99 and width 40 leave 60, so the
      // pen starts at 30.
      layout->m_xPen = Saturate(r.left + (int64_t(r.right) - r.left - layout->MeasureText(text) + 1) / 2);
      layout->m_yPen = r.top;
      break;
    default:
      // Any value outside 0 to 3 ends here, not just ZGL_ALIGN_ACCORDANCE. The width counts both
      // edges: 0 to 99 is 100.
      layout->PutTextJustified(text, r.left, r.top, Saturate(int64_t(r.right) - r.left + 1));
      break;
  }
  // The default case has already put its text, so a second put would double the glyphs.
  if (style->align >= ZGL_ALIGN_LEFT && style->align <= ZGL_ALIGN_CENTER) layout->PutText(text);
  if (extent) {
    // Glyphs are untransformed: position plus image size is the exact
    // right and bottom edge + 1 (the sprite's bounding rectangle is one
    // pixel wider for transforms).
    for (int32_t i = 0; i < layout->GetGlyphCount(); ++i) {
      EImageSprite* g = layout->GetGlyph(uint32_t(i));
      const ZGL_POINT at = g->GetSpritePosition();
      // Measured from coordinate 0, not from the layout's left edge: a glyph at x 30 that is 12
      // wide gives 42. Glyphs wholly at negative positions leave the extent at 0.
      extent[0] = std::max(extent[0], Saturate(int64_t(at.x) + g->GetWidth()));
      extent[1] = std::max(extent[1], Saturate(int64_t(at.y) + g->GetHeight()));
    }
  }
  return 0;
}

// Later passes cover earlier ones, so the order shadow, border, text must stay.
int32_t DrawStyledText(PaintKernelTable* context, const ERealFontImage* layout, const ZGL_TEXT_STYLE* style) {
  if (!context || !layout || !style) return 0;
  if (style->shadowTransparency < ZGL_TRANSPARENCY_NONE)
    DrawPass(context, layout, style->shadowX, style->shadowY, style->shadowColour, style->shadowTransparency);
  if (style->flags & ZGL_TEXT_BORDER) {
    // A plus-shaped outline one pixel thick; the diagonal neighbours are not stamped.
    static constexpr int32_t kOffsets[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& o : kOffsets) DrawPass(context, layout, o[0], o[1], style->borderColour, style->borderTransparency);
  }
  DrawPass(context, layout, 0, 0, style->textColour, style->textTransparency);
  return 0;
}

EString* ResolveFontFace(EString* faces) {
  if (!faces) return faces;
  const char* text = faces->GetString();
  const size_t length = faces->GetLength();
  // Candidates end at each ';' outside double-byte characters.
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    // Both bytes of a double-byte character are passed in one step, so the second is never tested
    // as a separator. A lead byte that ends the text counts as a single byte.
    if (platform::IsAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length) {
      i += 2;
      continue;
    }
    // For "a;b;c" this records (0, 1) and (2, 1) and leaves start at 4, the tail "c".
    if (text[i] == ';' && i > 0) {
      parts.emplace_back(start, i - start);
      start = i + 1;
    }
    ++i;
  }
  if (parts.empty()) return faces;
  // The tail is held by start and not in parts, so cutting the list does not change the fallback.
  if (parts.size() > kMaxFaceCandidates) parts.resize(kMaxFaceCandidates);
  for (const auto& [at, n] : parts) {
    char face[LF_FACESIZE];
    std::string candidate(text + at, n);
    zglSetFaceName(face, candidate.c_str());
    if (IsInstalledOutlineFace(face)) {
      *faces = EString(candidate.c_str());
      return faces;
    }
  }
  *faces = EString(std::string(text + start, length - start).c_str());
  return faces;
}

int32_t LogFontFromHandle(LOGFONTA* out, HFONT font) {
  if (!out) return 0;
  LOGFONTA made;
  // Cleared before the lookup, so fields not copied below, the width and escapement among them,
  // stay 0.
  std::memset(out, 0, sizeof *out);
  if (!GetLogFontOfHandle(font, &made)) {
    out->lfHeight = 16;
    return 0;
  }
  out->lfHeight = made.lfHeight;
  out->lfWeight = made.lfWeight;
  out->lfItalic = made.lfItalic;
  out->lfUnderline = made.lfUnderline;
  out->lfStrikeOut = made.lfStrikeOut;
  out->lfCharSet = made.lfCharSet;
  out->lfPitchAndFamily = made.lfPitchAndFamily;
  std::memcpy(out->lfFaceName, made.lfFaceName, LF_FACESIZE);
  // Ends the name even if all LF_FACESIZE bytes were in use.
  out->lfFaceName[LF_FACESIZE - 1] = 0;
  return 0;
}
