// A font face in the window system's terms, over FreeType: a Windows face
// name (Shift-JIS, mapped through font_map.h) at a cell height (height > 0)
// or an em height (height < 0), bold by emboldening and italic by shearing.
// Glyphs come as 65-level grey bitmaps (0..64) or 1-bit ones, rows padded to
// 4 bytes.
//
// Faces are shared: every FontFace of the same font file, face index and em
// size draws on one open FreeType face, which stays open for a while after
// its last user goes (up to kMaxIdleFaces of them), so recreating a font is
// cheap. Rendered glyphs live in one process-wide cache keyed by that face,
// the style (bold, italic), the mode (grey or 1-bit) and the character,
// bounded in bytes and emptied least-recently-used first. A FontFace object
// is used by one thread at a time; different objects, shared faces or not,
// may be used from any threads at once.
#pragma once
#include <cstddef>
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

// One character as the cache keeps it; never changed once made.
struct CachedFaceGlyph {
  bool have = false;  // false: no glyph (a space), glyph is empty
  int advance = 0;
  FaceGlyph glyph;
};

class FontFace {
 public:
  // Null when no font file can be found or FreeType fails.
  static std::unique_ptr<FontFace> Open(const char* ansiFace, int height, bool bold, bool italic);
  ~FontFace();

  const FaceTextMetrics& Metrics() const { return m_metrics; }
  // The advance of a character in whole pixels to *advance (when given)
  // and its glyph, grey (levels 0..64) or 1-bit (most significant bit
  // first), rendered now from one load; false when there is no glyph (a
  // space).
  bool Glyph(char32_t c, bool grey, FaceGlyph* out, int* advance = nullptr);
  // The same through the shared glyph cache: rendered only when no face of
  // this file, size and style has rendered it lately. Never null.
  std::shared_ptr<const CachedFaceGlyph> CachedGlyph(char32_t c, bool grey);

  struct Shared;

 private:
  FontFace(std::shared_ptr<Shared> shared, bool bold, bool italic);
  std::shared_ptr<Shared> m_shared;
  bool m_bold;
  bool m_italic;
  FaceTextMetrics m_metrics;
};

// Open faces kept for reuse after their last FontFace is gone.
constexpr size_t kMaxIdleFaces = 16;
// The glyph cache's default bound, in bytes of bitmaps and bookkeeping.
constexpr size_t kDefaultGlyphCacheBytes = size_t(8) << 20;

// Sets the glyph cache's bound (0 turns the cache off: every glyph is
// rendered again) and drops glyphs beyond it.
void SetGlyphCacheLimit(size_t bytes);
size_t GetGlyphCacheLimit();
// Bytes the cache holds now, and the glyphs it holds.
size_t GetGlyphCacheBytes();
size_t GetGlyphCacheCount();
// Empties the glyph cache and closes every idle face.
void ClearFontFaceCaches();

// The installed families (fontconfig) followed by the mapped Windows faces
// (Shift-JIS converted), without repeats.
std::vector<std::u16string> ListFontFamilies();

}  // namespace platform
