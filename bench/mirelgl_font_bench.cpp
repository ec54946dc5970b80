// Glyph metrics and coverage of 3,000 CJK and Latin characters through the
// window-system font object, beside FreeType rendering the same face raw.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "platform/font_map.h"

namespace {

std::u16string Characters() {
  std::u16string text;
  for (char16_t c = 0x21; c < 0x7F; ++c) text += c;
  for (char16_t c = 0x3041; c < 0x3097; ++c) text += c;
  for (char16_t c = 0x4E00; text.size() < 3000; ++c) text += c;
  return text;
}

void FontObject(benchmark::State& state) {
  MirelGL::MGLFont::InitializeDefaultFonts();
  MirelGL::MGLWindowsFont font;
  font.CreateFont(MirelGL::MGLFontStyle{0, -int32_t(state.range(0)), u"Default"});
  const std::u16string text = Characters();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    for (char16_t c : text) {
      MirelGL::MGLFontMetrics m;
      font.GetMetrics(nullptr, 0, &m, c);
      buffer.resize(size_t(m.wGlyph) * size_t(m.hGlyph));
      font.GetMetrics(buffer.data(), buffer.size(), &m, c);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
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

BENCHMARK(FontObject)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
void FreeTypeRaw(benchmark::State& state) { FreeTypeRender(state, FT_LOAD_RENDER); }
// The same with the light hinting that the font object uses, to tell the
// hinter's share from the object's own.
void FreeTypeLight(benchmark::State& state) { FreeTypeRender(state, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT); }

BENCHMARK(FreeTypeRaw)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeTypeLight)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
