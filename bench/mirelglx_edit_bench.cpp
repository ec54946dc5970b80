// The edit sprite beside pango-cairo and GtkTextBuffer. On IPAexGothic
// 16 px, 200 mixed Japanese and Latin lines wrapped at 640 in a 480-pixel
// view: a cold layout, the relayout after one typed character (typed and
// undone), and 10,000 hit tests; then 1,000 single-character insertions
// into 10 KB and 1 MB texts, undone again (the edit without a view, the
// text buffer without a widget).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "system/s_system.h"
#include "bench/pango_peer.h"

namespace {

using MirelGL::MGLSpriteEdit;

// Runs layout, typing, hit-test and insertion jobs on two engines, in pairs that get the same
// generated text and the same random positions. MixedText feeds them all; MakeEdit binds an edit
// to a View's image, while PangoView holds the cairo surface and font that Layout and Show work
// with. The typing and insertion benchmarks put the text back within each iteration, so the next
// one starts from the same text. main brings up the system and the fonts before any benchmark
// runs.
constexpr int kWidth = 640, kHeight = 480, kPixelSize = 16;

std::u16string MixedText(size_t lines) {
  static const char16_t* const kPieces[] = {u"The quick brown fox ", u"日本語のテキストを", u"編集する ",
                                            u"jumps over the lazy dog. ", u"カタカナ ", u"0123456789 ",
                                            u"ひらがなとカンジ、", u"mixed text\t"};
  // The C++ standard fixes mt19937's sequence, so with this constant seed every call with the same
  // line count returns the same text. That lets the two benchmarks of a pair build it separately.
  std::mt19937 rng(200);
  std::u16string text;
  for (size_t i = 0; i < lines; ++i) {
    const int pieces = 1 + int(rng() % 9);  // some lines wrap
    for (int k = 0; k < pieces; ++k) text += kPieces[rng() % 8];
    text += u'\n';
  }
  return text;
}

struct View {
  MirelGL::MGLImage image;
  View() { image.CreateImage(kWidth, kHeight, MirelGL::formatARGB, 32, 0); }
};

// The edit is handed a raw pointer to the view's image, so the View has to outlive it; callers
// declare the view first and detach the image when done.
std::unique_ptr<MGLSpriteEdit> MakeEdit(View& view, const std::u16string& text) {
  auto edit = std::make_unique<MGLSpriteEdit>();
  edit->AttachImage(&view.image, nullptr);
  edit->SetTextFont(u"IPAexGothic", kPixelSize);
  edit->SetText(text.c_str());
  return edit;
}

// --- Layout -----------------------------------------------------------------------

void EditColdLayout(benchmark::State& state) {
  View view;
  const std::u16string text = MixedText(200);
  for (auto _ : state) {
    auto edit = MakeEdit(view, text);
    benchmark::DoNotOptimize(edit->GetLineImageCount());
    edit->AttachImage(nullptr, nullptr);
  }
}

struct PangoView {
  // Members are initialised in declaration order and cr is created from surface, so surface must
  // stay above it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* description = pango_font_description_from_string("IPAexGothic");
  PangoView() { pango_font_description_set_absolute_size(description, kPixelSize * PANGO_SCALE); }
  ~PangoView() {
    pango_font_description_free(description);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Returns a new reference that the caller releases with g_object_unref. Pango units are 1,024 to
  // the pixel, so the width becomes 655,360; the text length is in bytes.
  PangoLayout* Layout(const std::string& text) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_width(layout, kWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    return layout;
  }
  void Show(PangoLayout* layout) {
    // The save and restore confine the CLEAR operator to the erase; left in force, it would make
    // the text erase pixels instead of painting them.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
  }
};

void PangoColdLayout(benchmark::State& state) {
  PangoView view;
  const std::string text = bench_pango::Utf8(MixedText(200));
  for (auto _ : state) {
    PangoLayout* layout = view.Layout(text);
    view.Show(layout);
    g_object_unref(layout);
  }
}

void EditTypedCharacter(benchmark::State& state) {
  View view;
  auto edit = MakeEdit(view, MixedText(200));
  // Looked up once, since the Undo in each iteration brings the text back and the index stays
  // valid.
  const int32_t at = edit->GetLineIndex(10) + 3;
  for (auto _ : state) {
    edit->SetSel(at, at);
    edit->DoReplace(u"x");
    edit->Undo();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
  edit->AttachImage(nullptr, nullptr);
}

void PangoTypedCharacter(benchmark::State& state) {
  PangoView view;
  const std::u16string base = MixedText(200);
  std::u16string typed = base;
  size_t at = 0;
  // After ten rounds at is the start of the eleventh line. The text has 200 newlines, so find
  // succeeds each time, and the shortest piece has five units, so adding 3 stays inside the line.
  for (int line = 0; line < 10; ++line) at = base.find(u'\n', at) + 1;
  at += 3;
  typed.insert(typed.begin() + ptrdiff_t(at), u'x');
  const std::string texts[2] = {bench_pango::Utf8(typed), bench_pango::Utf8(base)};
  PangoLayout* layout = view.Layout(texts[1]);
  for (auto _ : state) {
    // The layout starts with the base text, so each iteration changes to the typed text and back,
    // two relayouts. Setting the text merely drops the old layout; Show makes Pango compute the
    // new one.
    for (const std::string& t : texts) {
      pango_layout_set_text(layout, t.c_str(), int(t.size()));
      view.Show(layout);
    }
  }
  g_object_unref(layout);
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}

void EditHitTests(benchmark::State& state) {
  View view;
  auto edit = MakeEdit(view, MixedText(200));
  std::mt19937 rng(1);
  std::vector<std::pair<int, int>> points(10000);
  // A braced list is evaluated left to right, so x is drawn before y and PangoHitTests, with the
  // same seed, gets the same points.
  for (auto& p : points) p = {int(rng() % kWidth), int(rng() % kHeight)};
  for (auto _ : state)
    for (const auto& p : points) benchmark::DoNotOptimize(edit->IndexFromPoint(p.first, p.second));
  edit->AttachImage(nullptr, nullptr);
}

void PangoHitTests(benchmark::State& state) {
  PangoView view;
  PangoLayout* layout = view.Layout(bench_pango::Utf8(MixedText(200)));
  // Pango lays out on demand, so drawing once here keeps the first layout out of the timed hit
  // tests.
  view.Show(layout);
  std::mt19937 rng(1);
  std::vector<std::pair<int, int>> points(10000);
  for (auto& p : points) p = {int(rng() % kWidth), int(rng() % kHeight)};
  for (auto _ : state)
    for (const auto& p : points) {
      int index = 0, trailing = 0;
      benchmark::DoNotOptimize(
          pango_layout_xy_to_index(layout, p.first * PANGO_SCALE, p.second * PANGO_SCALE, &index, &trailing));
    }
  g_object_unref(layout);
}

// --- Insertions and undo ------------------------------------------------------------

std::u16string TextOfSize(size_t units) {
  std::u16string text = MixedText(64);
  while (text.size() < units) text += text;
  text.resize(units);
  return text;
}

void EditInsertions(benchmark::State& state) {
  // The argument is in bytes and a UTF-16 unit takes two, so 10,240 gives 5,120 units.
  const std::u16string text = TextOfSize(size_t(state.range(0)) / 2);
  MGLSpriteEdit edit;
  edit.SetText(text.c_str());
  std::mt19937 rng(7);
  std::vector<int32_t> at(1000);
  for (int32_t& a : at) a = int32_t(rng() % text.size());
  for (auto _ : state) {
    // Positions lie below the original length and the text grows with each insertion, so they all
    // stay in range. The undo loop below then runs until nothing is left to undo.
    for (int32_t a : at) {
      edit.SetSel(a, a);
      edit.DoReplace(u"x");
    }
    while (edit.CanUndo()) edit.Undo();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void GtkInsertions(benchmark::State& state) {
  const std::string text = bench_pango::Utf8(TextOfSize(size_t(state.range(0)) / 2));
  GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
  gtk_text_buffer_set_text(buffer, text.c_str(), int(text.size()));
  // This counts characters, not UTF-8 bytes. The pieces use one UTF-16 unit per character, so it
  // equals the text size in EditInsertions and seed 7 yields the same positions.
  const int chars = gtk_text_buffer_get_char_count(buffer);
  std::mt19937 rng(7);
  std::vector<int> at(1000);
  for (int& a : at) a = int(rng() % uint32_t(chars));
  for (auto _ : state) {
    for (int a : at) {
      GtkTextIter iter;
      gtk_text_buffer_get_iter_at_offset(buffer, &iter, a);
      gtk_text_buffer_insert(buffer, &iter, "x", 1);
    }
    // Deletion goes from the last insertion to the first, because later insertions shift earlier
    // ones. After inserting at 5 and then at 2, the first x sits at 6 until the one at 2 is gone.
    for (size_t k = at.size(); k-- > 0;) {
      GtkTextIter from, to;
      gtk_text_buffer_get_iter_at_offset(buffer, &from, at[k]);
      gtk_text_buffer_get_iter_at_offset(buffer, &to, at[k] + 1);
      gtk_text_buffer_delete(buffer, &from, &to);
    }
  }
  g_object_unref(buffer);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

BENCHMARK(EditColdLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(PangoColdLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(EditTypedCharacter)->Unit(benchmark::kMicrosecond);
BENCHMARK(PangoTypedCharacter)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditHitTests)->Unit(benchmark::kMicrosecond);
BENCHMARK(PangoHitTests)->Unit(benchmark::kMicrosecond);
BENCHMARK(EditInsertions)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(GtkInsertions)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written main is needed because the system must be up before the benchmarks run and
// finalized after them.
int main(int argc, char** argv) {
  MSystem::Initialize();
  MirelGL::MGLFont::InitializeDefaultFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
