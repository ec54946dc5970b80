// A font face in the window system's terms, over FreeType: a Windows face
// name (Shift-JIS, mapped through font_map.h) at a cell height (height > 0)
// or an em height (height < 0), bold by emboldening and italic by shearing.
// Glyphs come as 65-level grey bitmaps (0..64) or 1-bit ones, rows padded to
// 4 bytes. One face is used by one thread at a time; opening and closing
// faces is serialised inside.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct FaceTextMetrics {
  int ascent = 0;
  int descent = 0;
  int externalLeading = 0;
  int height = 0;  // ascent + descent
};

struct FaceGlyph {
  int originX = 0;  // left of the black box from the pen
  int originY = 0;  // top of the black box above the baseline
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
  std::vector<uint8_t> bits;
};

class FontFace {
 public:
  // Null when no font file can be found or FreeType fails.
  static std::unique_ptr<FontFace> Open(const char* ansiFace, int height, bool bold, bool italic);
  ~FontFace();

  const FaceTextMetrics& Metrics() const { return m_metrics; }
  // The advance of a character in whole pixels to *advance (when given)
  // and its glyph, grey (levels 0..64) or 1-bit (most significant bit
  // first), from one load; false when there is no glyph (a space).
  bool Glyph(char32_t c, bool grey, FaceGlyph* out, int* advance = nullptr);

  struct Impl;

 private:
  explicit FontFace(Impl* impl) : m_impl(impl) {}
  Impl* m_impl;
  FaceTextMetrics m_metrics;
};

// The installed families (fontconfig) followed by the mapped Windows faces
// (Shift-JIS converted), without repeats.
std::vector<std::u16string> ListFontFamilies();

}  // namespace platform
