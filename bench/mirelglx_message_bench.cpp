// The message sprite laying out 2,000 characters of markup (font changes,
// ruby and links) into a 400-pixel column and building the frame's draw
// list, beside pango-cairo laying out the same text as Pango markup at that
// width and face into an ARGB32 surface.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "system/s_system.h"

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

void AppendUtf8(std::string* out, const char16_t* text) {
  for (; *text; ++text) {
    const char16_t c = *text;
    if (c < 0x80) {
      *out += char(c);
    } else if (c < 0x800) {
      *out += char(0xC0 | (c >> 6));
      *out += char(0x80 | (c & 0x3F));
    } else {
      *out += char(0xE0 | (c >> 12));
      *out += char(0x80 | ((c >> 6) & 0x3F));
      *out += char(0x80 | (c & 0x3F));
    }
  }
}

void Build(std::u16string* ours, std::string* pango) {
  size_t count = 0;
  while (count < kCharacters)
    for (const Piece& p : kPieces) {
      *ours += p.ours;
      AppendUtf8(pango, p.pango);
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
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kColumn, 2048);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* description = pango_font_description_from_string("IPAexGothic");
  pango_font_description_set_absolute_size(description, kPixelSize * PANGO_SCALE);
  int height = 0;
  for (auto _ : state) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_width(layout, kColumn * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_markup(layout, markup.c_str(), int(markup.size()));
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    pango_layout_get_pixel_size(layout, nullptr, &height);
    g_object_unref(layout);
  }
  state.counters["height"] = double(height);
  pango_font_description_free(description);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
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
