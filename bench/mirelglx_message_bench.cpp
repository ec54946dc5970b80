// The message sprite laying out 2,000 characters of markup (font changes,
// ruby and links) into a 400-pixel column and building the frame's draw
// list, beside pango-cairo laying out the same text as Pango markup at that
// width and face into an ARGB32 surface.
#include <benchmark/benchmark.h>

#include <string>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "system/s_system.h"
#include "bench/pango_peer.h"

namespace {

constexpr int kColumn = 400;
constexpr int kPixelSize = 16;
constexpr size_t kCharacters = 2000;

// One unit of text: plain, a font change, a ruby and a link, in both
// markups. Repeated until the visible text reaches kCharacters.
struct Piece {
  const char16_t* ours;
  const char16_t* pango;  // as UTF-16: narrow literals are Shift-JIS here
  size_t characters;
};
constexpr Piece kPieces[] = {
    {u"吾輩は猫である。", u"吾輩は猫である。", 8},
    {u"<font size=\"150%\" body_argb=\"FFFF0000\">名前は</font>",
     u"<span size=\"24576\" foreground=\"#FF0000\">名前は</span>", 3},
    {u"<ruby reading=\"まだ\">未だ</ruby>無い。", u"<span size=\"6144\">まだ</span>未だ無い。", 5},
    {u"The quick brown fox <a href=\"https://x.test/\">jumps</a> over the lazy dog. ",
     u"The quick brown fox <span foreground=\"#0000FF\" underline=\"single\">jumps</span> over the lazy dog. ", 45},
};

void Build(std::u16string* ours, std::string* pango) {
  size_t count = 0;
  while (count < kCharacters)
    for (const Piece& p : kPieces) {
      *ours += p.ours;
      bench_pango::AppendUtf8(pango, p.pango);
      count += p.characters;
    }
}

void MessageLayout(benchmark::State& state) {
  MirelGL::MGLFont::InitializeDefaultFonts();
  std::u16string text;
  std::string unused;
  Build(&text, &unused);
  MirelGL::MGLSpriteMessage::MessageStyle style;
  style.textStyle.font.strFace = u"Default";
  style.textStyle.font.nSize = -kPixelSize;
  style.textStyle.context.rectWritable = MirelGL::MGLImageBounds(0, 0, kColumn - 1, 1 << 20);
  style.fontRuby.strFace = u"Default";
  style.fontRuby.nSize = -kPixelSize * 2 / 5;
  size_t items = 0;
  for (auto _ : state) {
    MirelGL::MGLSpriteMessage sprite;
    sprite.SetMessageStyle(style);
    sprite.ResetMessage();
    sprite.LayoutTaggedText(text.c_str());
    sprite.FlushMessage();
    MirelGL::MGLDrawImageParamList list;
    sprite.AddItemsToList(&list);
    items = list.GetCount();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = double(items);
}

void PangoMarkup(benchmark::State& state) {
  std::u16string unused;
  std::string markup;
  Build(&unused, &markup);
  bench_pango::PangoColumn(state, markup, true, kColumn, 2048, kPixelSize);
}

}  // namespace

BENCHMARK(MessageLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(PangoMarkup)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
