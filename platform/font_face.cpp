#include "platform/font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/codepage_932.h"
#include "platform/font_map.h"

namespace platform {

// Layout of the shared state (all of it reached through never-freed
// singletons, so it outlives every static FontFace user):
//  - g_libraryMutex guards the FT_Library: creating and destroying faces.
//  - FaceTable maps "path \n index \n em in 26.6" to the open face; a face
//    whose only owner is the table is idle, and beyond kMaxIdleFaces idle
//    faces the least recently opened ones close. The table also keeps each
//    file's design units, so a face's em is known before it is opened.
//  - Shared::lock serialises every FreeType call on one open face.
//  - GlyphCache maps {face serial, style, mode, character} to a rendered
//    glyph, most recently used first. Serials are never reused, so glyphs
//    of a closed face are never found again and simply age out.
// Lock order: table, cache and face locks are never held together; the
// library lock is taken alone or inside the table lock.

namespace {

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

struct DesignUnits {
  int64_t unitsPerEm = 0;
  int64_t ascender = 0;
  int64_t descender = 0;
};

// The em in 26.6 for a cell height (> 0) or an em height (< 0): a cell
// height covers ascender to descender, so the em is scaled to fit.
FT_F26Dot6 EmFor(const DesignUnits& u, int height) {
  if (height == 0) height = -16;  // the window system's default size
  const int64_t span = u.ascender - u.descender;
  double em = height < 0 ? -double(height)
                         : (span > 0 ? double(height) * double(u.unitsPerEm) / double(span) : double(height));
  em = std::clamp(em, 1.0, 4096.0);
  return FT_F26Dot6(std::lround(em * 64));
}

// FreeType's 256 grey values as the window system's 65 levels.
const uint8_t* GreyLevels() {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[size_t(v)] = uint8_t((v * 64 + 127) / 255);
    return t;
  }();
  return table.data();
}

struct FileLocation {
  std::string path;
  int index = 0;
};

}  // namespace

struct FontFace::Shared {
  std::mutex lock;  // every FreeType call on face
  FT_Face face = nullptr;
  uint64_t serial = 0;
  uint64_t lastUse = 0;  // table clock; under the table lock
  FaceTextMetrics metrics;

  ~Shared() {
    std::lock_guard<std::mutex> guard(g_libraryMutex);
    FT_Done_Face(face);
  }
};

namespace {

struct FaceTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<FontFace::Shared>> faces;
  std::unordered_map<std::string, DesignUnits> units;         // by "path \n index"
  std::unordered_map<std::string, FileLocation> locations;    // by family
  uint64_t clock = 0;
  uint64_t nextSerial = 1;

  // Takes the idle faces beyond the bound out of the table; the caller
  // drops them after unlocking.
  void TrimIdle(std::vector<std::shared_ptr<FontFace::Shared>>* closing) {
    for (;;) {
      size_t idle = 0;
      auto oldest = faces.end();
      for (auto it = faces.begin(); it != faces.end(); ++it) {
        if (it->second.use_count() != 1) continue;
        ++idle;
        if (oldest == faces.end() || it->second->lastUse < oldest->second->lastUse) oldest = it;
      }
      if (idle <= kMaxIdleFaces) return;
      closing->push_back(std::move(oldest->second));
      faces.erase(oldest);
    }
  }
};

FaceTable& Faces() {
  static FaceTable* table = new FaceTable;
  return *table;
}

// Where fontconfig puts a family, asked once per family: matching is slow.
bool Locate(const char* family, FileLocation* out) {
  FaceTable& t = Faces();
  {
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.locations.find(family);
    if (it != t.locations.end()) {
      *out = it->second;
      return true;
    }
  }
  if (!FindFontFile(family, &out->path, &out->index)) return false;
  std::lock_guard<std::mutex> guard(t.mutex);
  t.locations.emplace(family, *out);
  return true;
}

struct GlyphKey {
  uint64_t serial;
  uint32_t code;
  uint32_t style;  // bit 0 bold, bit 1 italic, bit 2 grey

  bool operator==(const GlyphKey& o) const { return serial == o.serial && code == o.code && style == o.style; }
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    uint64_t h = k.serial * 0x9E3779B97F4A7C15ull ^ (uint64_t(k.code) << 3 | k.style);
    h ^= h >> 29;
    return size_t(h * 0xBF58476D1CE4E5B9ull);
  }
};

// Bookkeeping charged to each cached glyph besides its bitmap: the list
// node, the map slot and the shared record.
constexpr size_t kGlyphOverhead = 160;

struct GlyphCache {
  struct Node {
    GlyphKey key;
    std::shared_ptr<const CachedFaceGlyph> glyph;
    size_t bytes;
  };
  std::mutex mutex;
  std::list<Node> order;  // most recently used first
  std::unordered_map<GlyphKey, std::list<Node>::iterator, GlyphKeyHash> index;
  size_t bytes = 0;
  size_t limit = kDefaultGlyphCacheBytes;

  // Under mutex.
  void Trim() {
    while (bytes > limit && !order.empty()) {
      bytes -= order.back().bytes;
      index.erase(order.back().key);
      order.pop_back();
    }
  }
};

GlyphCache& Glyphs() {
  static GlyphCache* cache = new GlyphCache;
  return *cache;
}

}  // namespace

FontFace::FontFace(std::shared_ptr<Shared> shared, bool bold, bool italic)
    : m_shared(std::move(shared)), m_bold(bold), m_italic(italic), m_metrics(m_shared->metrics) {}

std::unique_ptr<FontFace> FontFace::Open(const char* ansiFace, int height, bool bold, bool italic) {
  const FontFaceMapping& mapping = MapWindowsFontFace(ansiFace ? ansiFace : "", false);
  FileLocation location;
  if (!Locate(mapping.family, &location)) return nullptr;
  const std::string file = location.path + '\n' + std::to_string(location.index);
  FaceTable& t = Faces();
  {
    std::lock_guard<std::mutex> guard(t.mutex);
    auto units = t.units.find(file);
    if (units != t.units.end()) {
      auto found = t.faces.find(file + '\n' + std::to_string(EmFor(units->second, height)));
      if (found != t.faces.end()) {
        found->second->lastUse = ++t.clock;
        return std::unique_ptr<FontFace>(new FontFace(found->second, bold, italic));
      }
    }
  }

  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_libraryMutex);
    FT_Library library = Library();
    if (!library || FT_New_Face(library, location.path.c_str(), location.index, &face) != 0) return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->face = face;  // closed by the record from here on
  const DesignUnits units{face->units_per_EM, face->ascender, face->descender};
  const FT_F26Dot6 em = EmFor(units, height);
  if (FT_Set_Char_Size(face, 0, em, 72, 72) != 0) return nullptr;
  FaceTextMetrics& m = shared->metrics;
  const FT_Size_Metrics& sm = face->size->metrics;
  m.ascent = int((sm.ascender + 63) >> 6);
  m.descent = int((-sm.descender + 63) >> 6);
  m.height = m.ascent + m.descent;
  m.externalLeading = std::max(0, int((sm.height + 63) >> 6) - m.height);

  std::vector<std::shared_ptr<Shared>> closing;
  std::unique_ptr<FontFace> result;
  {
    std::lock_guard<std::mutex> guard(t.mutex);
    t.units[file] = units;
    auto& slot = t.faces[file + '\n' + std::to_string(em)];
    if (!slot) {
      // Another thread may have opened the same face meanwhile: theirs wins.
      shared->serial = t.nextSerial++;
      slot = std::move(shared);
    }
    slot->lastUse = ++t.clock;
    result.reset(new FontFace(slot, bold, italic));
    t.TrimIdle(&closing);
  }
  return result;
}

FontFace::~FontFace() = default;

bool FontFace::Glyph(char32_t c, bool grey, FaceGlyph* out, int* advance) {
  if (advance) *advance = 0;
  std::lock_guard<std::mutex> guard(m_shared->lock);
  FT_Face face = m_shared->face;
  if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (m_bold) {
    const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
    FT_Outline_Embolden(&slot->outline, strength);
    slot->advance.x += strength;
  }
  if (m_italic) {
    FT_Matrix shear = {0x10000, 0x3333, 0, 0x10000};  // x += 0.2 y
    FT_Outline_Transform(&slot->outline, &shear);
  }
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
      const uint8_t* levels = GreyLevels();
      for (int x = 0; x < out->width; ++x) dst[x] = levels[src[x]];
    } else if (!grey && b.pixel_mode == FT_PIXEL_MODE_MONO) {
      std::copy(src, src + (out->width + 7) / 8, dst);
    } else {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const CachedFaceGlyph> FontFace::CachedGlyph(char32_t c, bool grey) {
  const GlyphKey key{m_shared->serial, uint32_t(c), uint32_t(m_bold) | uint32_t(m_italic) << 1 | uint32_t(grey) << 2};
  GlyphCache& cache = Glyphs();
  {
    std::lock_guard<std::mutex> guard(cache.mutex);
    auto found = cache.index.find(key);
    if (found != cache.index.end()) {
      cache.order.splice(cache.order.begin(), cache.order, found->second);
      return found->second->glyph;
    }
  }
  // Rendered outside the cache lock: a miss never stalls other faces.
  auto made = std::make_shared<CachedFaceGlyph>();
  made->have = Glyph(c, grey, &made->glyph, &made->advance);
  if (!made->have) made->glyph = FaceGlyph();
  std::shared_ptr<const CachedFaceGlyph> result = made;
  std::lock_guard<std::mutex> guard(cache.mutex);
  if (cache.limit == 0) return result;
  auto [slot, added] = cache.index.try_emplace(key);
  if (!added) {
    // Rendered by another thread meanwhile: the same pixels either way.
    cache.order.splice(cache.order.begin(), cache.order, slot->second);
    return slot->second->glyph;
  }
  const size_t bytes = kGlyphOverhead + made->glyph.bits.capacity();
  cache.order.push_front(GlyphCache::Node{key, result, bytes});
  slot->second = cache.order.begin();
  cache.bytes += bytes;
  cache.Trim();
  return result;
}

void SetGlyphCacheLimit(size_t bytes) {
  GlyphCache& cache = Glyphs();
  std::lock_guard<std::mutex> guard(cache.mutex);
  cache.limit = bytes;
  cache.Trim();
}

size_t GetGlyphCacheLimit() {
  GlyphCache& cache = Glyphs();
  std::lock_guard<std::mutex> guard(cache.mutex);
  return cache.limit;
}

size_t GetGlyphCacheBytes() {
  GlyphCache& cache = Glyphs();
  std::lock_guard<std::mutex> guard(cache.mutex);
  return cache.bytes;
}

size_t GetGlyphCacheCount() {
  GlyphCache& cache = Glyphs();
  std::lock_guard<std::mutex> guard(cache.mutex);
  return cache.order.size();
}

void ClearFontFaceCaches() {
  {
    GlyphCache& cache = Glyphs();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.index.clear();
    cache.order.clear();
    cache.bytes = 0;
  }
  std::vector<std::shared_ptr<FontFace::Shared>> closing;
  FaceTable& t = Faces();
  std::lock_guard<std::mutex> guard(t.mutex);
  for (auto it = t.faces.begin(); it != t.faces.end();) {
    if (it->second.use_count() == 1) {
      closing.push_back(std::move(it->second));
      it = t.faces.erase(it);
    } else {
      ++it;
    }
  }
  t.locations.clear();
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
