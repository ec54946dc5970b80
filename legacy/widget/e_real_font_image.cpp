/*
 * Turns text into positioned glyph sprites, collected in m_pGlyphs until PaintGlyphs draws them.
 * PrepareCodes converts the text to codes, Measure gives each code's advance and bitmap size, and
 * Rasterise fills one shared buffer sized for the largest bitmap. Glyphs come from the font object
 * m_pFont when there is one, otherwise from GDI through m_hFont, and the two sources differ in
 * code form and in how a glyph's top is counted. PutText breaks lines and moves the member pen, so
 * successive calls continue each other; PutTextJustified spreads one line with a pen of its own.
 */
#include "legacy/widget/e_real_font_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

ZSL_IMPLEMENT_CLASS(ERealFontImage)

const char16_t kLineStartForbiddenChars[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～";
// Pins the table to 44 characters and a terminator, so a literal edited or decoded to another
// length stops the build.
static_assert(sizeof(kLineStartForbiddenChars) / sizeof(char16_t) == 44 + 1);

namespace {

constexpr uint32_t kGreyFormat = 2;
constexpr uint32_t kHyphen = 0x2D;
constexpr uint32_t kLineFeed = 10;

// GDI's GGO_GRAY8_BITMAP yields levels 0 to 64, stretched here to 0 to 255: 16 gives 64, 32 gives
// 129, and 64 would give 259 without the cap.
constexpr uint8_t GrayLevel(int v) { return v >= 240 ? 0 : uint8_t(std::min(255, v * 255 / 63)); }

bool IsLatinLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Floor division by 2 (the justified start rounds towards minus infinity).
int64_t HalfDown(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Pen and glyph positions are worked out in 64 bits and kept at the int
// limits: boxes, line heights, indents and pitches may take any int value,
// and a glyph beyond the int range is never seen anyway.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// The 32 rows of eight entries cover each byte value, so ExpandGrayLevels can index the table with
// whatever a pixel holds.
const uint8_t kGrayLevelTable[256] = {
#define ZGL_GREY_ROW(b)                                                                                  \
  GrayLevel(b), GrayLevel(b + 1), GrayLevel(b + 2), GrayLevel(b + 3), GrayLevel(b + 4), GrayLevel(b + 5), \
      GrayLevel(b + 6), GrayLevel(b + 7)
    ZGL_GREY_ROW(0),   ZGL_GREY_ROW(8),   ZGL_GREY_ROW(16),  ZGL_GREY_ROW(24),  ZGL_GREY_ROW(32),  ZGL_GREY_ROW(40),
    ZGL_GREY_ROW(48),  ZGL_GREY_ROW(56),  ZGL_GREY_ROW(64),  ZGL_GREY_ROW(72),  ZGL_GREY_ROW(80),  ZGL_GREY_ROW(88),
    ZGL_GREY_ROW(96),  ZGL_GREY_ROW(104), ZGL_GREY_ROW(112), ZGL_GREY_ROW(120), ZGL_GREY_ROW(128), ZGL_GREY_ROW(136),
    ZGL_GREY_ROW(144), ZGL_GREY_ROW(152), ZGL_GREY_ROW(160), ZGL_GREY_ROW(168), ZGL_GREY_ROW(176), ZGL_GREY_ROW(184),
    ZGL_GREY_ROW(192), ZGL_GREY_ROW(200), ZGL_GREY_ROW(208), ZGL_GREY_ROW(216), ZGL_GREY_ROW(224), ZGL_GREY_ROW(232),
    ZGL_GREY_ROW(240), ZGL_GREY_ROW(248),
#undef ZGL_GREY_ROW
};

ERealFontImage::ERealFontImage() : m_pGlyphs(new EObjArray<EImageSprite>) {
  // The version test answers 5.1 or later: the narrow entry points.
  m_bWide = false;
  m_pfnOutline = m_bWide ? &GetGlyphOutlineW : &GetGlyphOutlineA;
  m_pfnWidth = m_bWide ? &GetCharWidthW : &GetCharWidthA;
  m_pfnAbc = m_bWide ? &GetCharABCWidthsW : &GetCharABCWidthsA;
  // This reads m_bWide, so it has to follow the assignment above.
  ResetLineStartForbidden();
}

ERealFontImage::~ERealFontImage() {
  delete m_pFont;
  delete m_pGlyphs;
}

// Takes ownership of the font. The equality test keeps a font that is set twice from being deleted
// while still in use; null returns to the GDI handle.
void ERealFontImage::SetFontObject(MirelGL::MGLFont* font) {
  if (font == m_pFont) return;
  delete m_pFont;
  m_pFont = font;
}

// Keeps the table in two forms, Unicode and the codes given to GDI, because IsLineStartForbidden
// compares against whichever form the current source uses.
void ERealFontImage::ResetLineStartForbidden() {
  m_wstrWideTable = kLineStartForbiddenChars;
  if (m_bWide) {
    m_wstrLineStartForbidden = kLineStartForbiddenChars;
    return;
  }
  EWideString codes;
  for (const char16_t* p = kLineStartForbiddenChars; *p; ++p) codes += char16_t(zglUnicodeToCode(*p));
  m_wstrLineStartForbidden = codes;
}

bool ERealFontImage::IsLineStartForbidden(uint32_t code) const {
  // Without the upper bound the cast would drop high bits, and 0x1002C would match the comma,
  // 0x2C.
  if (code == 0 || code > 0xFFFF) return false;
  const EWideString& table = m_pFont && !m_bWide ? m_wstrWideTable : m_wstrLineStartForbidden;
  return table.Find(char16_t(code)) >= 0;
}

// Yields one code per UTF-16 unit, so an index into the codes is also an index into the text.
// PutText's return value relies on this.
void ERealFontImage::PrepareCodes(const char16_t* text, std::vector<uint32_t>* codes) const {
  codes->clear();
  if (CodesAreWide()) {
    for (const char16_t* p = text; *p; ++p) codes->push_back(*p);
    return;
  }
  for (const char16_t* p = text; *p; ++p) codes->push_back(zglUnicodeToCode(*p));
}

// Returns the advance and, through bitmapBytes, the buffer size Rasterise will need for the same
// code. Failures give an advance of 0 and leave the text going on.
int32_t ERealFontImage::Measure(uint32_t code, size_t* bitmapBytes) {
  *bitmapBytes = 0;
  if (m_pFont) {
    MirelGL::MGLFontMetrics m;
    if (m_pFont->GetMetrics(nullptr, 0, &m, char16_t(code)) != 0) return 0;
    *bitmapBytes = size_t(std::max(m.wGlyph, 0)) * size_t(std::max(m.hGlyph, 0));
    return m.nAdvance;
  }
  int32_t width = 0;
  if (!m_pfnWidth(m_hFont, code, &width)) width = 0;
  GLYPHMETRICS gm{};
  uint32_t bytes = m_pfnOutline(m_hFont, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr);
  if (bytes == GDI_ERROR || bytes == 0) bytes = m_pfnOutline(m_hFont, code, GGO_BITMAP, &gm, 0, nullptr);
  size_t need = bytes == GDI_ERROR ? 0 : bytes;
  // A floor for the buffer, counted as 8-bit rows padded to four bytes: a black box of 10 by 12
  // needs 12 * 12 = 144 bytes.
  const size_t least = size_t(gm.gmBlackBoxY) * size_t(((gm.gmBlackBoxX * 8 + 31) / 8) & ~3u);
  *bitmapBytes = std::max(need, least);
  return width;
}

EImageSprite* ERealFontImage::CreateGlyphSprite() { return new EImageSprite; }

void ERealFontImage::AddGlyphSprite(EImageSprite* sprite) {
  if (sprite) m_pGlyphs->Add(sprite);
}

// Copies a 1-bit or 8-bit bitmap, top row first, into a new 8-bit sprite that the caller then
// owns. Null means bad input or a failed allocation of the image.
EImageSprite* ERealFontImage::CreateGlyphImage(const BITMAPINFOHEADER* header, const void* bits) {
  if (!header || !bits || header->biWidth <= 0 || header->biHeight <= 0) return nullptr;
  if (header->biBitCount != 1 && header->biBitCount != 8) return nullptr;
  EImageSprite* sprite = CreateGlyphSprite();
  if (!sprite) return nullptr;
  const int32_t w = header->biWidth, h = header->biHeight;
  ZGL_IMAGE_INFO* image = sprite->CreateImage(kGreyFormat, w, h, 8, 0);
  if (!image) {
    delete sprite;
    return nullptr;
  }
  // A given biSizeImage fixes the row length, which is how the font object's unpadded rows are
  // read. The GDI paths leave it 0 and get rows padded to four bytes: 10 pixels take 12 bytes at 8
  // bits and 4 bytes at 1 bit.
  const size_t row = header->biSizeImage ? header->biSizeImage / uint32_t(h)
                                         : ((size_t(header->biBitCount) * size_t(w) + 31) / 8) & ~size_t(3);
  const uint8_t* src = static_cast<const uint8_t*>(bits);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = image->pixels + ptrdiff_t(y) * image->pitch;
    const uint8_t* in = src + size_t(y) * row;
    if (header->biBitCount == 8) {
      std::memcpy(out, in, std::min(size_t(w), row));
    } else {
      // The leftmost pixel is the highest bit: x = 10 tests 0x20 in byte 1.
      for (int32_t x = 0; x < w; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
  }
  return sprite;
}

// Works in place and must run once per image: a second pass would turn 32, already 129, into 255.
// Only GDI's grey bitmaps need it.
void ERealFontImage::ExpandGrayLevels(ZGL_IMAGE_INFO* image) {
  if (!image || !image->pixels) return;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->pixels + ptrdiff_t(y) * image->pitch;
    for (int32_t x = 0; x < image->width; ++x) row[x] = kGrayLevelTable[row[x]];
  }
}

// Turns the glyph a quarter clockwise and consumes it: the argument is deleted even when the
// result is null. In a glyph 5 rows high, the top left pixel moves to row 0, column 4.
EImageSprite* ERealFontImage::RotateGlyph(EImageSprite* glyph) {
  if (!glyph) return nullptr;
  const ZGL_IMAGE_INFO* old = glyph->GetInfo();
  EImageSprite* turned = nullptr;
  if (old && old->bitsPerPixel == 8 && (turned = CreateGlyphSprite()) != nullptr) {
    ZGL_IMAGE_INFO* image = turned->CreateImage(old->formatFlags, old->height, old->width, 8, 0);
    if (image) {
      for (int32_t r = 0; r < old->height; ++r)
        for (int32_t c = 0; c < old->width; ++c)
          image->pixels[ptrdiff_t(c) * image->pitch + (old->height - 1 - r)] =
              old->pixels[ptrdiff_t(r) * old->pitch + c];
    } else {
      delete turned;
      turned = nullptr;
    }
  }
  delete glyph;
  return turned;
}

// The buffer must be at least as large as Measure reported for this code. A null sprite in the
// result means there is nothing to draw.
ERealFontImage::Glyph ERealFontImage::Rasterise(uint32_t code, std::vector<uint8_t>& buffer) {
  Glyph g;
  if (m_pFont) {
    MirelGL::MGLFontMetrics m;
    if (m_pFont->GetMetrics(buffer.data(), buffer.size(), &m, char16_t(code)) != 0) return g;
    if (m.wGlyph <= 0 || m.hGlyph <= 0) return g;
    BITMAPINFOHEADER header{};
    header.biWidth = m.wGlyph;
    header.biHeight = m.hGlyph;
    header.biPlanes = 1;
    header.biBitCount = 8;
    header.biSizeImage = uint32_t(m.wGlyph) * uint32_t(m.hGlyph);
    g.sprite = CreateGlyphImage(&header, buffer.data());
    g.left = m.xGlyph;
    g.top = m.yGlyph;
    g.ascent = m.nAscent;
    return g;
  }
  GLYPHMETRICS gm{};
  BITMAPINFOHEADER header{};
  header.biPlanes = 1;
  const uint32_t size = uint32_t(buffer.size());
  uint32_t got = GDI_ERROR;
  if (m_bSmooth) got = m_pfnOutline(m_hFont, code, GGO_GRAY8_BITMAP, &gm, size, buffer.data());
  if (got != GDI_ERROR) {
    const uint32_t row = (gm.gmBlackBoxX + 3) & ~3u;
    header.biBitCount = 8;
    header.biWidth = int32_t(gm.gmBlackBoxX);
    // GDI may deliver one row more than the black box states, and the byte count reveals it. For a
    // 10 by 12 box the row is 12 bytes, so 156 bytes mean 13 rows and 144 mean 12.
    header.biHeight = int32_t((gm.gmBlackBoxY + 1) * row == got ? gm.gmBlackBoxY + 1 : gm.gmBlackBoxY);
    g.sprite = CreateGlyphImage(&header, buffer.data());
    if (g.sprite) ExpandGrayLevels(g.sprite->GetInfo());
  } else {
    // Reached when smoothing is off or the grey outline failed; this bitmap has 1 bit per pixel
    // and needs no level expansion, as CreateGlyphImage writes 0 or 255.
    got = m_pfnOutline(m_hFont, code, GGO_BITMAP, &gm, size, buffer.data());
    if (got == GDI_ERROR) return g;
    const uint32_t row = ((gm.gmBlackBoxX + 31) / 32) * 4;
    header.biBitCount = 1;
    header.biWidth = int32_t(gm.gmBlackBoxX);
    header.biHeight = int32_t((gm.gmBlackBoxY + 1) * row == got ? gm.gmBlackBoxY + 1 : gm.gmBlackBoxY);
    g.sprite = CreateGlyphImage(&header, buffer.data());
  }
  g.left = gm.gmptGlyphOrigin.x;
  g.top = gm.gmptGlyphOrigin.y;
  return g;
}

// The current parameters are read first so that fields not assigned here keep their values. With
// the hot spot at 0, x and y are the sprite's top left corner.
void ERealFontImage::Place(EImageSprite* sprite, int32_t x, int32_t y) {
  ZGL_SPRITE_PARAM p;
  sprite->GetParameters(p);
  p.flags = 3;
  p.x = x;
  p.y = y;
  p.hotX = p.hotY = 0;
  p.scaleX = p.scaleY = 1.0f;
  p.angle = 0.0f;
  p.axisAngle = 90.0f;
  p.colour1 = p.colour2 = m_nColour;
  p.transparency = m_nTransparency;
  p.depth = 0.0f;
  p.baseDepth = 0.0f;
  sprite->SetParameters(p);
}

void ERealFontImage::DrawAtPen(uint32_t code, std::vector<uint8_t>& buffer) {
  Glyph g = Rasterise(code, buffer);
  if (!g.sprite) return;
  int64_t x, y;
  const int64_t xPen = m_xPen, yPen = m_yPen, lineHeight = m_nLineHeight;
  if (!m_bVertical) {
    x = xPen + g.left;
    // GDI counts top upwards from the baseline, the font object downwards from the ascent. With
    // the pen at 100 and line height 16, a GDI top of 12 gives 103, and so does an ascent of 14
    // with a top of 2.
    y = m_pFont ? yPen + lineHeight - 1 - (int64_t(g.ascent) - g.top) : yPen + lineHeight - 1 - g.top;
  } else {
    // The height must be read before RotateGlyph deletes the upright sprite. For a font object
    // with the pen at 200, line height 16, glyph height 10 and top 2, x is 204, leaving two
    // columns free at the right.
    const int64_t uprightHeight = g.sprite->GetHeight();
    x = m_pFont ? xPen + lineHeight - uprightHeight - g.top : xPen + g.top - uprightHeight;
    y = yPen + g.left;
    g.sprite = RotateGlyph(g.sprite);
    if (!g.sprite) return;
  }
  Place(g.sprite, Saturate(x), Saturate(y));
  AddGlyphSprite(g.sprite);
}

// Horizontal lines go down and restart at m_nLeft; vertical lines go left and restart at m_nTop.
// The result is the pen's new place along the line.
int32_t ERealFontImage::NewLine(int32_t indent) {
  if (!m_bVertical) {
    m_yPen = Saturate(int64_t(m_yPen) + m_nLineHeight);
    m_xPen = Saturate(int64_t(m_nLeft) + indent);
    return m_xPen;
  }
  m_xPen = Saturate(int64_t(m_xPen) - m_nLineHeight);
  m_yPen = Saturate(int64_t(m_nTop) + indent);
  return m_yPen;
}

// Adds up the advances of all codes, line feeds included, and takes no account of line breaks or
// m_nPitch.
int32_t ERealFontImage::MeasureText(const char16_t* text) {
  if (!text) return 0;
  std::vector<uint32_t> codes;
  PrepareCodes(text, &codes);
  int64_t sum = 0;
  size_t bytes;
  for (uint32_t c : codes) sum += Measure(c, &bytes);
  return Saturate(sum);
}

// Lays the text out from the current pen and returns how many codes were consumed: the full
// length, or the index where the first line without room begins, from which a caller can go on.
int32_t ERealFontImage::PutText(const char16_t* text) {
  if (!text) return 0;
  std::vector<uint32_t> codes;
  PrepareCodes(text, &codes);
  const size_t n = codes.size();
  std::vector<int32_t> adv(n);
  size_t largest = 0, bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    adv[i] = Measure(codes[i], &bytes);
    largest = std::max(largest, bytes);
  }
  // The hyphen is not part of the text, so it is measured separately to make the shared buffer
  // large enough for it too.
  const int32_t hyphenAdvance = Measure(kHyphen, &bytes);
  largest = std::max(largest, bytes);
  std::vector<uint8_t> buffer(std::max<size_t>(largest, 1));

  const int32_t limit = m_bVertical ? m_nBottom : m_nRight;
  uint32_t emptyBreaks = 0;
  size_t s = 0;
  while (s < n) {
    if (!m_bVertical ? m_yPen > m_nBottom : int64_t(m_xPen) + m_nLineHeight < 0) return int32_t(s);
    // Scan the line.
    int64_t p = m_bVertical ? m_yPen : m_xPen;
    size_t i = s;
    bool lineFeed = false, overflow = false;
    for (; i < n; ++i) {
      const uint32_t c = codes[i];
      if (c == kLineFeed) {
        ++i;
        lineFeed = true;
        break;
      }
      if (c < 32) continue;
      // The limit is the last usable pixel. With limit 99 and p at 90, an advance of 10 still
      // fits, since it covers 90 to 99.
      if (p + adv[i] > int64_t(limit) + 1) {
        overflow = true;
        break;
      }
      p += adv[i];
    }
    bool hyphenate = false;
    if (overflow) {
      // Pull forbidden line starts back onto this line, at most m_nMaxPullBack.
      size_t j = i;
      int64_t q = p;
      uint32_t moves = 0;
      bool moved = true;
      // Moving the break back sends the preceding character down along with the forbidden one. The
      // attempt is dropped, and the first break kept, when m_nMaxPullBack is used up or the line
      // would lose its last code.
      while (codes[j] >= 32 && IsLineStartForbidden(codes[j])) {
        if (moves == m_nMaxPullBack || j <= s + 1) {
          moved = false;
          break;
        }
        --j;
        if (codes[j] >= 32) q -= adv[j];
        ++moves;
      }
      if (moved) {
        i = j;
        p = q;
      }
      // Latin words move whole or are hyphenated.
      size_t wr = 0, wl = 0;
      // wl counts the letters just before the break and wr those from it on; together they are the
      // word's length.
      for (size_t k = i; k < n && IsLatinLetter(codes[k]); ++k) ++wr;
      for (size_t k = i; k > s && IsLatinLetter(codes[k - 1]); --k) ++wl;
      size_t brk = i - wl;
      if (wl > 2 && int64_t(wl + wr) >= m_nMinHyphenWord) {
        // Letters come off until the hyphen fits. With p = 96, a hyphen of 6 and letters of 8
        // against limit 99, v falls from 102 to 94 after one letter, so the hyphen takes its
        // place. If all wl letters must go, the word moves whole.
        int64_t v = p + hyphenAdvance;
        for (size_t removed = 1; removed <= wl; ++removed) {
          v -= adv[i - removed];
          if (v <= limit) {
            if (removed < wl) {
              brk = i - removed;
              hyphenate = true;
            }
            break;
          }
        }
      }
      i = brk;
    }
    size_t brk = i;
    // The first empty line only starts a new one and tries the same text again, as the pen may
    // have begun mid-line. If that is empty too, one code is forced out, without which the loop
    // would never end.
    if (brk == s) {
      if (emptyBreaks++ != 0) {
        brk = s + 1;
        hyphenate = false;
      }
    }
    if (brk > s) emptyBreaks = 0;
    const int32_t step = m_nPitch;
    auto advancePen = [&](uint32_t c, int32_t a) {
      if (c < 32) return;
      // A non-zero m_nPitch replaces the glyph's own advance.
      const int32_t d = step ? step : a;
      int32_t& pen = m_bVertical ? m_yPen : m_xPen;
      pen = Saturate(int64_t(pen) + d);
    };
    for (size_t k = s; k < brk; ++k) {
      const uint32_t c = codes[k];
      // Spaces get no sprite but still move the pen.
      if (c > 32 && c != FullWidthSpace()) DrawAtPen(c, buffer);
      advancePen(c, adv[k]);
    }
    if (hyphenate) {
      DrawAtPen(kHyphen, buffer);
      advancePen(kHyphen, hyphenAdvance);
    }
    // The pen stays behind the last glyph when the text runs out without a line feed, so the next
    // PutText continues on that line.
    if (lineFeed || brk < n) NewLine(m_nIndent);
    s = brk;
  }
  return int32_t(n);
}

// Places all codes on one line without breaking it and leaves the member pen alone. Only the
// full-width space is skipped; other codes, a line feed included, are rasterised.
int32_t ERealFontImage::PutTextJustified(const char16_t* text, int32_t x, int32_t y, int32_t width) {
  if (!text) return 0;
  std::vector<uint32_t> codes;
  PrepareCodes(text, &codes);
  const size_t n = codes.size();
  // An empty text would divide by zero at the gap.
  if (n == 0) return 0;
  std::vector<int32_t> adv(n);
  size_t largest = 0, bytes = 0;
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    adv[i] = Measure(codes[i], &bytes);
    largest = std::max(largest, bytes);
    sum += adv[i];
  }
  std::vector<uint8_t> buffer(std::max<size_t>(largest, 1));
  // Five advances of 16 in a width of 100 leave a gap of 4, and the pen starts 2 in. In a width of
  // 70 the gap is -2 and the start -1, so glyphs close up and the line stays centred.
  const int64_t gap = (int64_t(width) - sum) / int64_t(n);
  int64_t pen = x + HalfDown(gap);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = codes[i];
    if (c != FullWidthSpace()) {
      Glyph g = Rasterise(c, buffer);
      if (g.sprite) {
        if (m_pFont) {
          Place(g.sprite, Saturate(pen + g.left),
                Saturate(int64_t(y) + m_nLineHeight - 1 - (int64_t(g.ascent) - g.top)));
        } else {
          ABC abc{};
          // GetCharABCWidths fails for fonts that are not TrueType; the bitmap's own left offset
          // then stands in.
          if (!m_pfnAbc(m_hFont, c, &abc)) abc.abcA = g.left;
          Place(g.sprite, Saturate(pen + abc.abcA), Saturate(int64_t(y) + m_nLineHeight - 1 - g.top));
        }
        AddGlyphSprite(g.sprite);
      }
    }
    pen += adv[i] + gap;
  }
  return 0;
}

// Draws glyphs from first up to but not including end; a negative or too large end means the last
// one. With 10 glyphs, 3 and -1 draw 3 to 9. These indexes count sprites, not characters, since
// spaces have none and hyphens add some.
int32_t ERealFontImage::PaintGlyphs(ZGLRenderContext* context, int32_t first, int32_t end) {
  const int32_t count = GetGlyphCount();
  if (end < 0 || end > count) end = count;
  for (int32_t i = std::max(first, 0); i < end; ++i)
    if (EImageSprite* g = GetGlyph(uint32_t(i))) g->Draw(context);
  return 0;
}
