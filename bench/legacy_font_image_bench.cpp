// The old widgets' text layouter: 10,000 Japanese characters laid out in a
// 640-pixel column and rasterised into one 8-bit grey buffer with
// IPAexGothic at 16 pixels, through the GDI glyph path (FreeType via the
// platform's faces) and through a MirelGL font object; beside pango-cairo
// laying out and rendering the same text into an A8 surface. Cold: every
// glyph cache emptied before each pass (for Pango, a new font map and
// cairo's caches reset); warm: caches kept. Counter: glyphs per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_system_up.h"
#include "bench/pango_peer.h"
#include "common/mirelgl/mgl_font.h"
#include "legacy/widget/e_font_object.h"
#include "legacy/widget/e_real_font_image.h"
#include "platform/font_face.h"

namespace {

// Each benchmark builds the same synthetic text once, then times passes that lay it out and draw
// it into a grey buffer cleared inside the timed loop. The two ERealFontImage cases share
// Configure and LayOut and differ only in where the glyphs come from, while the Pango case does
// its own clearing, layout and drawing. Cold passes renew caches and fonts with the timer paused,
// so the clock sees glyphs being rebuilt but not the clean-up.
constexpr int kCharacters = 10000;
constexpr int kColumn = 640;
constexpr int kPixels = 16;
// With 16-pixel advances 40 characters fit a line, so 10,000 make 250 lines, and at 20 pixels a
// line that is 5000 rows.
constexpr int kBufferHeight = 5000;

// Kana and common kanji with a full stop every 37 characters.
std::u16string JapaneseText() {
  std::u16string text;
  for (int i = 0; int(text.size()) < kCharacters; ++i) {
    if (i % 37 == 36) {
      text += u'。';
    } else if (i % 3 == 0) {
      // Stays within 80 code points from 0x3042: i = 3 gives 21, so 0x3057.
      text += char16_t(0x3042 + (i * 7) % 80);
    } else {
      // 131 and 2000 share no factor, so two indexes give the same character here only when they
      // lie a multiple of 2000 apart. That sets how many different glyphs a cold pass must make.
      text += char16_t(0x4E00 + (i * 131) % 2000);
    }
  }
  return text;
}

// Lays the text out and spreads every glyph into the grey buffer.
int64_t LayOut(ERealFontImage& layout, const std::u16string& text, std::vector<uint8_t>& grey) {
  // Glyphs and pen persist in the layouter between passes. Without this reset the count would
  // include earlier passes and the text would start where the last one ended.
  layout.DeleteGlyphs();
  layout.m_xPen = layout.m_yPen = 0;
  layout.PutText(text.c_str());
  // Needed because the loop below keeps the larger value, so grey from the previous pass would
  // otherwise remain.
  std::fill(grey.begin(), grey.end(), 0);
  for (int32_t i = 0; i < layout.GetGlyphCount(); ++i) {
    EImageSprite* g = layout.GetGlyph(uint32_t(i));
    const ZGL_IMAGE_INFO* im = g->GetInfo();
    const ZGL_POINT at = g->GetSpritePosition();
    for (int32_t y = 0; y < im->height; ++y) {
      const int32_t ty = at.y + y;
      // Glyph positions may fall outside the buffer. The test comes before the cast to size_t,
      // which would turn a negative row into a huge offset.
      if (ty < 0 || ty >= kBufferHeight) continue;
      const uint8_t* row = im->pixels + ptrdiff_t(y) * im->pitch;
      uint8_t* out = grey.data() + size_t(ty) * kColumn;
      for (int32_t x = 0; x < im->width; ++x) {
        const int32_t tx = at.x + x;
        // Glyph boxes can overlap. Taking the maximum stops the empty margin of one from erasing
        // the ink of its neighbour.
        if (tx >= 0 && tx < kColumn) out[tx] = std::max(out[tx], row[x]);
      }
    }
  }
  return layout.GetGlyphCount();
}

void Configure(ERealFontImage& layout) {
  layout.m_nRight = kColumn - 1;
  // Far below the buffer's last row, so the height limit is applied by the clipping in LayOut, not
  // here.
  layout.m_nBottom = 1 << 30;
  layout.m_nLineHeight = 20;
}

// state.range(0): 1 warm, 0 cold.
void GdiGlyphs(benchmark::State& state) {
  bench_support::EnsureSystem();
  const std::u16string text = JapaneseText();
  std::vector<uint8_t> grey(size_t(kColumn) * kBufferHeight);
  EFontObject font(kPixels, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, "IPAexGothic");
  HFONT handle = font.CreateFont();
  if (!handle) {
    state.SkipWithError("no face");
    return;
  }
  ERealFontImage* layout = new ERealFontImage;
  Configure(*layout);
  layout->m_hFont = handle;
  int64_t glyphs = 0;
  for (auto _ : state) {
    if (!state.range(0)) {
      state.PauseTiming();
      platform::ClearFontFaceCaches();
      font.CreateFont();
      // The handle is read again because CreateFont has just run anew after the caches were
      // emptied.
      layout->m_hFont = font.GetHandle();
      state.ResumeTiming();
    }
    glyphs += LayOut(*layout, text, grey);
    benchmark::DoNotOptimize(grey.data());
  }
  state.counters["glyphs/s"] = benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate);
  delete layout;
}

void FontObjectGlyphs(benchmark::State& state) {
  bench_support::EnsureSystem();
  MirelGL::MGLFont::InitializeDefaultFonts();
  const std::u16string text = JapaneseText();
  std::vector<uint8_t> grey(size_t(kColumn) * kBufferHeight);
  ERealFontImage* layout = new ERealFontImage;
  Configure(*layout);
  auto makeFont = [] {
    auto* font = new MirelGL::MGLFont;
    font->CreateFont(MirelGL::MGLFontStyle{0, kPixels, u"IPAexGothic"});
    return font;
  };
  layout->SetFontObject(makeFont());
  int64_t glyphs = 0;
  for (auto _ : state) {
    if (!state.range(0)) {
      state.PauseTiming();
      platform::ClearFontFaceCaches();
      // A new font object each cold pass, so nothing held inside the previous one is reused.
      layout->SetFontObject(makeFont());
      state.ResumeTiming();
    }
    glyphs += LayOut(*layout, text, grey);
    benchmark::DoNotOptimize(grey.data());
  }
  state.counters["glyphs/s"] = benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate);
  delete layout;
}

void PangoGlyphs(benchmark::State& state) {
  const std::string text = bench_pango::Utf8(JapaneseText());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kColumn, kBufferHeight);
  PangoFontDescription* description = pango_font_description_from_string("IPAexGothic");
  // An absolute size is in device units, so this means 16 pixels, not 16 points.
  pango_font_description_set_absolute_size(description, kPixels * PANGO_SCALE);
  int64_t glyphs = 0;
  PangoFontMap* map = nullptr;
  for (auto _ : state) {
    // A warm run enters here only on its first pass, to make the map that later passes share.
    if (!state.range(0) || !map) {
      state.PauseTiming();
      if (map) g_object_unref(map);
      if (!state.range(0)) cairo_debug_reset_static_data();
      map = pango_cairo_font_map_new();
      state.ResumeTiming();
    }
    cairo_t* cr = cairo_create(surface);
    // CLEAR makes the paint wipe the last pass's coverage. OVER must be restored before the text
    // is drawn.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    PangoContext* context = pango_font_map_create_context(map);
    pango_cairo_update_context(cr, context);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_width(layout, kColumn * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    // Counts characters of the input, whereas LayOut returns the number of glyphs the layouter
    // holds.
    glyphs += kCharacters;
    g_object_unref(layout);
    g_object_unref(context);
    cairo_destroy(cr);
  }
  if (map) g_object_unref(map);
  state.counters["glyphs/s"] = benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate);
  pango_font_description_free(description);
  cairo_surface_destroy(surface);
}

BENCHMARK(GdiGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FontObjectGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PangoGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
