/*
 * Opens fonts with FreeType, measures and draws text with them, and breaks text into lines.
 * GetPixels maps a Windows face name to a font file and keeps one Font per file, face index and
 * pixel size in a process-wide registry. Glyphs are rendered on first use and cached by
 * Impl::Load, from which both TextWidth and DrawLine take their advances, so measured and drawn
 * widths agree. One registry mutex guards FreeType and the caches; it is not recursive, so code
 * that holds it must call Load and not the public methods.
 */
#include "platform/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/font_map.h"

namespace platform {

namespace {

constexpr int kDpi = 96;

// left and top place the bitmap relative to the pen position and the baseline, in pixels. coverage
// holds one byte per pixel, row after row without padding; a glyph that failed to load stays empty
// with advance 0.
struct Glyph {
  int left = 0, top = 0, width = 0, height = 0, advance = 0;
  std::vector<uint8_t> coverage;
};

// Every font opened so far, by file, face and pixel size. Held through a
// pointer that is never freed: fonts are shared for the life of the process.
struct Registry {
  std::mutex mutex;  // serialises all FreeType calls and the glyph caches
  FT_Library library = nullptr;
  bool libraryFailed = false;
  std::map<std::string, std::unique_ptr<Font>> fonts;
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Characters a line must not start with, and ones it must not end with.
constexpr std::u16string_view kNoLineStart =
    u"、。，．・：；？！゛゜ヽヾゝゞ々ー）］｝」』〕〉》】ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ"
    u")]},.!?:;%｡｣､･ｰｧｨｩｪｫｬｭｮｯﾞﾟ";
constexpr std::u16string_view kNoLineEnd = u"（［｛「『〔〈《【([{｢";

// Half-width katakana such as U+FF71 count too: this decides where a line may break, not how broad
// a character is.
bool IsWide(char32_t c) { return c >= 0x2E80; }

// Code points of UTF-16 text; unpaired surrogates stand for themselves.
std::u32string CodePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Utf16
    // below reverses this.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

std::u16string Utf16(const std::u32string& text, size_t begin, size_t end) {
  std::u16string out;
  for (size_t i = begin; i < end; ++i) {
    char32_t c = text[i];
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Without the range test the cast would cut U+13001 down to U+3001 and take it for a comma in the
// set.
bool In(std::u16string_view set, char32_t c) { return c < 0x10000 && set.find(static_cast<char16_t>(c)) != set.npos; }

}  // namespace

struct Font::Impl {
  FT_Face face = nullptr;
  std::unordered_map<char32_t, Glyph> glyphs;

  // Needs the registry lock.
  const Glyph& Load(char32_t c) {
    auto it = glyphs.find(c);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    // A tab is as wide as one space; there are no tab stops. Other control characters skip the
    // load and get an empty glyph.
    if (c == U'\t') c = U' ';
    if (c >= 0x20 && FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
      FT_GlyphSlot slot = face->glyph;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(slot->bitmap.width);
      g.height = static_cast<int>(slot->bitmap.rows);
      // Advances come in 64ths of a pixel and are rounded to the nearest: 608 (9.5 pixels) gives
      // 640 >> 6 = 10.
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        g.coverage.resize(static_cast<size_t>(g.width) * g.height);
        // The source rows lie pitch bytes apart, which may be more than width, so they are copied
        // without the padding.
        for (int y = 0; y < g.height; ++y)
          for (int x = 0; x < g.width; ++x)
            g.coverage[static_cast<size_t>(y) * g.width + x] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
      } else {
        // Other pixel formats are not converted. The size must become 0, because DrawLine would
        // otherwise read from an empty coverage; the advance still counts.
        g.width = g.height = 0;
      }
    }
    return glyphs.emplace(c, std::move(g)).first->second;
  }
};

Font::Font(Impl* impl) : m_impl(impl) {}

const Font* Font::Get(const char* ansiFace, int points, bool fixedPitch) {
  // A point is 1/72 inch; adding 36 rounds to the nearest pixel: 10 points give 996 / 72 = 13, and
  // 11 give 1092 / 72 = 15.
  return GetPixels(ansiFace, std::max(1, (points * kDpi + 36) / 72), fixedPitch);
}

const Font* Font::GetPixels(const char* ansiFace, int pixels, bool fixedPitch) {
  const FontFaceMapping& mapping = MapWindowsFontFace(ansiFace, fixedPitch);
  std::string path;
  int index = 0;
  if (!FindFontFile(mapping.family, &path, &index)) return nullptr;
  pixels = std::max(1, pixels);
  // Built from the file found, not the name asked for, so two face names that map to the same file
  // share one Font.
  std::string key = path + '\n' + std::to_string(index) + '\n' + std::to_string(pixels);

  Registry& r = TheRegistry();
  // Held until the font is registered, so two threads asking for the same one cannot both create
  // it.
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.fonts.find(key);
  if (it != r.fonts.end()) return it->second.get();
  // A failed start of FreeType is remembered and not tried again, whereas a font that fails to
  // open is tried anew on the next request.
  if (!r.library && !r.libraryFailed) r.libraryFailed = FT_Init_FreeType(&r.library) != 0;
  if (r.libraryFailed) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(r.library, path.c_str(), index, &face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  auto* impl = new Impl;
  impl->face = face;
  auto font = std::make_unique<Font>(impl);
  font->m_file = path;

  FontMetrics& m = font->m_metrics;
  m.pixelSize = pixels;
  // GDI takes a TrueType font's ascent and descent from its Windows metrics,
  // scaled to the em height and rounded.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  double scale = static_cast<double>(pixels) / face->units_per_EM;
  // With 2048 units per em at 16 pixels, an ascent of 1800 gives 14.06, so 14, and a descent of
  // 450 gives 3.52, so 4: the height is 18.
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    m.ascent = static_cast<int>(std::lround(os2->usWinAscent * scale));
    m.descent = static_cast<int>(std::lround(os2->usWinDescent * scale));
  } else {
    // Without those metrics FreeType's own are used, in 64ths of a pixel and rounded up. Its
    // descender is negative below the baseline, hence the sign change.
    m.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    m.descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
  }
  m.height = m.ascent + m.descent;
  // Dialogs measure the 52 letters and round the mean: (sum / 26 + 1) / 2.
  int sum = 0;
  // Adding 32 gives the lower-case letter. A sum of 390, a mean of 7.5, yields (15 + 1) / 2 = 8.
  for (char32_t c = U'A'; c <= U'Z'; ++c) sum += impl->Load(c).advance + impl->Load(c + 32).advance;
  m.averageWidth = (sum / 26 + 1) / 2;

  // Taken before the move, which hands over the owning pointer but leaves the Font at its address.
  const Font* result = font.get();
  r.fonts.emplace(key, std::move(font));
  return result;
}

bool Font::HasGlyph(char32_t c) const {
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  return FT_Get_Char_Index(m_impl->face, c) != 0;
}

int Font::TextWidth(std::u16string_view text) const {
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  int width = 0;
  for (char32_t c : CodePoints(text)) width += m_impl->Load(c).advance;
  return width;
}

void Font::DrawLine(Canvas& canvas, int x, int y, std::u16string_view text, uint32_t colour) const {
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  // y is the top of the line. With y 10 and ascent 14 the baseline is 24, and a glyph whose top is
  // 11 starts at row 13.
  int baseline = y + m_metrics.ascent;
  for (char32_t c : CodePoints(text)) {
    const Glyph& g = m_impl->Load(c);
    for (int gy = 0; gy < g.height; ++gy)
      for (int gx = 0; gx < g.width; ++gx)
        canvas.Blend(x + g.left + gx, baseline - g.top + gy, colour,
                     g.coverage[static_cast<size_t>(gy) * g.width + gx]);
    x += g.advance;
  }
}

std::vector<std::u16string> WrapText(const Font& font, std::u16string_view text, int maxWidth) {
  std::vector<std::u16string> lines;
  std::u32string all = CodePoints(text);
  size_t start = 0;
  // The <= gives empty text one empty line, and text ending in a newline an empty last line.
  while (start <= all.size()) {
    size_t end = all.find(U'\n', start);
    if (end == std::u32string::npos) end = all.size();
    size_t paragraphEnd = end;
    if (end > start && all[end - 1] == U'\r') --paragraphEnd;

    size_t lineStart = start;
    int width = 0;
    size_t lastBreak = std::u32string::npos;
    size_t i = lineStart;
    while (i < paragraphEnd) {
      char32_t c = all[i];
      if (i > lineStart) {
        char32_t prev = all[i - 1];
        // A break may follow a space or touch a wide character on either side, but does not come
        // before a space: spaces stay at the end of the line, where they are trimmed.
        bool mayBreak = prev == U' ' || ((IsWide(prev) || IsWide(c)) && c != U' ');
        if (mayBreak && !In(kNoLineStart, c) && !In(kNoLineEnd, prev)) lastBreak = i;
      }
      int advance = font.TextWidth(Utf16(all, i, i + 1));
      // A space may run past maxWidth without causing a cut. With 10-pixel characters and maxWidth
      // 45, "aa bbb" overflows at the second b and is cut at index 3, giving "aa" and "bbb".
      if (width + advance > maxWidth && i > lineStart && c != U' ') {
        // Every cut lies past lineStart, so each line takes something.
        size_t cut = lastBreak != std::u32string::npos ? lastBreak : i;
        size_t trimmed = cut;
        while (trimmed > lineStart && all[trimmed - 1] == U' ') --trimmed;
        lines.push_back(Utf16(all, lineStart, trimmed));
        lineStart = cut;
        while (lineStart < paragraphEnd && all[lineStart] == U' ') ++lineStart;
        width = 0;
        lastBreak = std::u32string::npos;
        // Goes back to the cut, so characters between it and the overflow are measured again for
        // the new line.
        i = lineStart;
        continue;
      }
      width += advance;
      ++i;
    }
    size_t trimmed = paragraphEnd;
    while (trimmed > lineStart && all[trimmed - 1] == U' ') --trimmed;
    lines.push_back(Utf16(all, lineStart, trimmed));
    start = end + 1;
  }
  return lines;
}

std::u16string StripMnemonic(std::u16string_view text, char16_t* mnemonic) {
  std::u16string out;
  if (mnemonic) *mnemonic = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // "Save && &Exit" becomes "Save & Exit" with mnemonic 'e'. The first marked character wins,
    // and a lone '&' at the very end is kept as text.
    if (text[i] == u'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != u'&' && mnemonic && !*mnemonic)
        *mnemonic = (text[i] >= u'A' && text[i] <= u'Z') ? static_cast<char16_t>(text[i] + 32) : text[i];
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace platform
