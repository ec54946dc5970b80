// Text drawing with FreeType for the windowed dialogs and message boxes.
//
// A Font is a Windows face name mapped to an installed font (font_map.h) at
// a point size, rendered at 96 DPI: the em height in pixels is
// points * 96 / 72 rounded, as a Windows font of negative height is. Metrics
// follow GDI's text metrics: ascent and descent from the font's Windows
// ascent and descent, the average width as dialogs measure it. Glyphs are
// rendered anti-aliased once and cached. Fonts are shared and live as long
// as the process; all FreeType work is serialised, so fonts may be used
// from any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace platform {

struct FontMetrics {
  int pixelSize = 0;     // em height
  int ascent = 0;        // above the baseline
  int descent = 0;       // below it
  int height = 0;        // ascent + descent: the character height
  int averageWidth = 0;  // of the letters A-Z and a-z, as dialogs measure it
};

class Font {
 public:
  // The font for a Windows face (Shift-JIS) at a point size; null when no
  // font file can be found at all.
  static const Font* Get(const char* ansiFace, int points, bool fixedPitch = false);
  // The same at an em height in pixels.
  static const Font* GetPixels(const char* ansiFace, int pixels, bool fixedPitch = false);

  const FontMetrics& Metrics() const { return m_metrics; }
  const std::string& File() const { return m_file; }
  // Whether the font has a real glyph for the character (not the
  // missing-glyph box).
  bool HasGlyph(char32_t c) const;

  int TextWidth(std::u16string_view text) const;
  // One line of text with its top at y; characters without a glyph show the
  // font's missing-glyph box.
  void DrawLine(Canvas& canvas, int x, int y, std::u16string_view text, uint32_t colour) const;

  struct Impl;
  explicit Font(Impl* impl);

 private:
  Impl* m_impl;  // lives as long as the process, like the font
  std::string m_file;
  FontMetrics m_metrics;
};

// Breaks text into lines no wider than maxWidth: at line feeds, after
// spaces and between characters of Japanese text, keeping closing
// punctuation off the start and opening brackets off the end of a line. A
// word wider than the line is broken where it overflows.
std::vector<std::u16string> WrapText(const Font& font, std::u16string_view text, int maxWidth);

// Text with the '&' mnemonic markers taken out ("&&" shows one '&'); the
// marked character, lower-cased, goes to *mnemonic (0 when there is none).
std::u16string StripMnemonic(std::u16string_view text, char16_t* mnemonic = nullptr);

}  // namespace platform
