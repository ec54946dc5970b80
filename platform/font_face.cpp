#include "platform/font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/codepage_932.h"
#include "platform/font_map.h"

namespace platform {

namespace {

// FT_Library is shared; creating and destroying faces takes this lock.
std::mutex g_libraryMutex;
FT_Library g_library = nullptr;

FT_Library Library() {
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library;
}

std::u16string Utf8ToUtf16(const char* s) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    char32_t c = *p;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
    ++p;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = (c << 6) | (*p & 0x3F);
    if (c >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

}  // namespace

struct FontFace::Impl {
  FT_Face face = nullptr;
  bool bold = false;
  bool italic = false;

  // Loads and styles the outline of a character; false when it has none.
  bool Load(char32_t c, FT_Int32 flags) {
    if (FT_Load_Char(face, c, flags | FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (bold) {
      const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
      FT_Outline_Embolden(&slot->outline, strength);
      slot->advance.x += strength;
    }
    if (italic) {
      FT_Matrix shear = {0x10000, 0x3333, 0, 0x10000};  // x += 0.2 y
      FT_Outline_Transform(&slot->outline, &shear);
    }
    return true;
  }
};

std::unique_ptr<FontFace> FontFace::Open(const char* ansiFace, int height, bool bold, bool italic) {
  const FontFaceMapping& mapping = MapWindowsFontFace(ansiFace ? ansiFace : "", false);
  std::string path;
  int index = 0;
  if (!FindFontFile(mapping.family, &path, &index)) return nullptr;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    FT_Library library = Library();
    if (!library || FT_New_Face(library, path.c_str(), index, &face) != 0) return nullptr;
  }
  if (height == 0) height = -16;  // the window system's default size
  // A cell height covers ascender to descender: the em is scaled to fit.
  const int64_t span = int64_t(face->ascender) - face->descender;
  double em = height < 0 ? -double(height)
                         : (span > 0 ? double(height) * face->units_per_EM / double(span) : double(height));
  em = std::clamp(em, 1.0, 4096.0);
  if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72) != 0) {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    FT_Done_Face(face);
    return nullptr;
  }
  auto* impl = new Impl;
  impl->face = face;
  impl->bold = bold;
  impl->italic = italic;
  std::unique_ptr<FontFace> result(new FontFace(impl));
  FaceTextMetrics& m = result->m_metrics;
  const FT_Size_Metrics& sm = face->size->metrics;
  m.ascent = int((sm.ascender + 63) >> 6);
  m.descent = int((-sm.descender + 63) >> 6);
  m.height = m.ascent + m.descent;
  m.externalLeading = std::max(0, int((sm.height + 63) >> 6) - m.height);
  return result;
}

FontFace::~FontFace() {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  FT_Done_Face(m_impl->face);
  delete m_impl;
}

bool FontFace::Glyph(char32_t c, bool grey, FaceGlyph* out, int* advance) {
  if (advance) *advance = 0;
  if (!m_impl->Load(c, FT_LOAD_DEFAULT)) return false;
  FT_GlyphSlot slot = m_impl->face->glyph;
  if (advance) *advance = int((slot->advance.x + 32) >> 6);
  if (slot->outline.n_points == 0) return false;
  if (FT_Render_Glyph(slot, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& b = slot->bitmap;
  if (b.width == 0 || b.rows == 0) return false;
  out->originX = slot->bitmap_left;
  out->originY = slot->bitmap_top;
  out->width = int(b.width);
  out->height = int(b.rows);
  out->stride = grey ? (out->width + 3) & ~3 : ((out->width + 31) / 32) * 4;
  out->bits.assign(size_t(out->stride) * out->height, 0);
  for (int y = 0; y < out->height; ++y) {
    const uint8_t* src = b.buffer + ptrdiff_t(y) * b.pitch;
    uint8_t* dst = out->bits.data() + size_t(y) * out->stride;
    if (grey && b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (int x = 0; x < out->width; ++x) dst[x] = uint8_t((src[x] * 64 + 127) / 255);
    } else if (!grey && b.pixel_mode == FT_PIXEL_MODE_MONO) {
      std::copy(src, src + (out->width + 7) / 8, dst);
    } else {
      return false;
    }
  }
  return true;
}

std::vector<std::u16string> ListFontFamilies() {
  std::vector<std::u16string> out;
  auto add = [&out](std::u16string name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  if (!LoadFontConfiguration()) return out;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* set = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = pattern && set ? FcFontList(nullptr, pattern, set) : nullptr;
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
        add(Utf8ToUtf16(reinterpret_cast<const char*>(family)));
    }
    FcFontSetDestroy(fonts);
  }
  if (set) FcObjectSetDestroy(set);
  if (pattern) FcPatternDestroy(pattern);
  size_t count = 0;
  const FontFaceMapping* faces = WindowsFontFaces(&count);
  for (size_t i = 0; i < count; ++i) {
    const std::string ansi = faces[i].windowsFace;
    std::u16string wide(ansi.size() + 1, u'\0');
    const ptrdiff_t n = SjisToUtf16(ansi.data(), ptrdiff_t(ansi.size()), wide.data(), ptrdiff_t(wide.size()));
    wide.resize(size_t(std::max<ptrdiff_t>(0, n)));
    add(std::move(wide));
  }
  return out;
}

}  // namespace platform
