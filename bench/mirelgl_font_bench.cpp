// Glyph metrics and coverage of 3,000 CJK and Latin characters through the
// window-system font object, beside FreeType rendering the same face raw;
// and a 1,000-character Japanese and Latin paragraph laid out, decorated and
// composed by the letterer, beside pango-cairo laying it out and rendering
// it to an ARGB32 surface.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_letterer.h"
#include "platform/font_face.h"
#include "platform/font_map.h"
#include "system/s_system.h"
#include "bench/pango_peer.h"

namespace {

std::u16string Characters() {
  std::u16string text;
  for (char16_t c = 0x21; c < 0x7F; ++c) text += c;
  for (char16_t c = 0x3041; c < 0x3097; ++c) text += c;
  for (char16_t c = 0x4E00; text.size() < 3000; ++c) text += c;
  return text;
}

// state.range(1): 1 through the shared glyph cache (every glyph rendered
// once, then found), 0 with the cache off (every glyph rendered each time,
// as FreeType below does), 2 with the cache emptied before each pass (every
// glyph rendered and kept).
void FontObject(benchmark::State& state) {
  MirelGL::MGLFont::InitializeDefaultFonts();
  platform::ClearFontFaceCaches();
  platform::SetGlyphCacheLimit(state.range(1) ? platform::kDefaultGlyphCacheBytes : 0);
  MirelGL::MGLWindowsFont font;
  font.CreateFont(MirelGL::MGLFontStyle{0, -int32_t(state.range(0)), u"Default"});
  const std::u16string text = Characters();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    if (state.range(1) == 2) platform::ClearFontFaceCaches();
    for (char16_t c : text) {
      MirelGL::MGLFontMetrics m;
      font.GetMetrics(nullptr, 0, &m, c);
      buffer.resize(size_t(m.wGlyph) * size_t(m.hGlyph));
      font.GetMetrics(buffer.data(), buffer.size(), &m, c);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  platform::SetGlyphCacheLimit(platform::kDefaultGlyphCacheBytes);
}

void FreeTypeRender(benchmark::State& state, FT_Int32 flags) {
  std::string path;
  int index = 0;
  platform::FindFontFile("IPAexGothic", &path, &index);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  if (FT_New_Face(library, path.c_str(), index, &face) != 0) {
    state.SkipWithError("no face");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  const std::u16string text = Characters();
  for (auto _ : state)
    for (char16_t c : text) benchmark::DoNotOptimize(FT_Load_Char(face, c, flags));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

BENCHMARK(FontObject)
    ->Args({16, 0})
    ->Args({32, 0})
    ->Args({16, 1})
    ->Args({32, 1})
    ->Args({16, 2})
    ->Args({32, 2})
    ->Unit(benchmark::kMillisecond);
void FreeTypeRaw(benchmark::State& state) { FreeTypeRender(state, FT_LOAD_RENDER); }
// The same with the light hinting that the font object uses, to tell the
// hinter's share from the object's own.
void FreeTypeLight(benchmark::State& state) { FreeTypeRender(state, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT); }

BENCHMARK(FreeTypeRaw)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeTypeLight)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// --- Paragraph --------------------------------------------------------------

constexpr int kColumn = 400;
constexpr int kPixelSize = 16;

std::u16string Paragraph() {
  const std::u16string piece = u"吾輩は猫である。名前はまだ無い。The quick brown fox jumps over the lazy dog. ";
  std::u16string text;
  while (text.size() < 1000) text += piece;
  text.resize(1000);
  return text;
}

// state.range(0): 1 with border 2 and a shadow, 0 plain.
void LettererParagraph(benchmark::State& state) {
  MirelGL::MGLFont::InitializeDefaultFonts();
  MirelGL::MGLFont font;
  font.CreateFont(MirelGL::MGLFontStyle{0, -kPixelSize, u"Default"});
  const std::u16string text = Paragraph();
  MirelGL::MGLLetterer::Decoration decoration;
  if (state.range(0)) {
    decoration.nFlags = MirelGL::MGLLetterer::Decoration::flagBorder | MirelGL::MGLLetterer::Decoration::flagShadow;
    decoration.widthBorder = 2;
    decoration.rgbaBorder = 0xFF000000;
    decoration.rgbaShadow = 0x80000000;
    decoration.ptShadow = MirelGL::MGLPoint(2, 2);
  }
  int64_t height = 0;
  for (auto _ : state) {
    MirelGL::MGLLetterer letterer;
    MirelGL::MGLLetteringContext context;
    context.rectWritable = MirelGL::MGLImageBounds(0, 0, kColumn - 1, 1 << 20);
    letterer.Layout(&font, &context, text.c_str());
    letterer.DecorateLetters(decoration, 0, -1);
    letterer.ComposeLetters();
    height = letterer.GetLetterCount() ? letterer.GetLetterAt(0).pGlyph->info.height : 0;
    benchmark::DoNotOptimize(height);
  }
  state.counters["height"] = double(height);
}

void PangoParagraph(benchmark::State& state) {
  bench_pango::PangoColumn(state, bench_pango::Utf8(Paragraph()), false, kColumn, 1024, kPixelSize);
}

BENCHMARK(LettererParagraph)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(PangoParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
