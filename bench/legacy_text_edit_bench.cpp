// The old text edit: one keystroke typed in the middle of a 10,000-line
// text (the edit's layout of the paragraph and the redraw of the lines it
// touched), microseconds per keystroke. Tracked against its own earlier
// runs: no other edit lays text out the same way. The face is the fixed
// bitmap face of the tests (8 pixels a narrow character), so the figure is
// the edit's own cost rather than a rasteriser's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/bench_system_up.h"
#include "common/mirelgl/mgl_font.h"
#include "legacy/widget/e_text_edit_sprite.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"
#include "tests/support/fixed_test_font.h"

namespace {

constexpr int kLines = 10000;

void Keystroke(benchmark::State& state) {
  bench_support::EnsureSystem();
  MirelGL::MGLFont::ReleaseFontTables();
  MirelGL::MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
  ZGL_EDIT_STYLE style;
  std::memset(&style, 0, sizeof style);
  style.multiline = 1;
  style.width = 640;
  style.height = 480;
  style.editBottom = 15;
  style.font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(style.font.lfFaceName, "Fixed");
  style.textColour = 0xFFFFFF;
  auto* edit = new ETextEditSprite;
  edit->CreateEdit(&style);
  edit->SetEditFlags(ZGL_EDIT_RETURN);
  std::u16string text;
  for (int i = 0; i < kLines; ++i) text += u"line " + std::u16string(1, char16_t(u'0' + i % 10)) + u" of the text\n";
  edit->SetEditText(text.c_str());
  edit->OnSetFocus();
  const int32_t middle = edit->GetLineStart(kLines / 2) + 3;
  edit->SetSelection(middle, middle);
  int typed = 0;
  for (auto _ : state) {
    // Keystrokes alternate between a letter and Backspace, which keeps
    // the text the same size.
    if (typed++ & 1)
      edit->OnWindowMessage(0, platform::WM_KEYDOWN, platform::VK_BACK, 0);
    else
      edit->OnWindowMessage(0, platform::WM_CHAR, 'x', 0);
  }
  state.SetItemsProcessed(state.iterations());
  delete edit;
  MirelGL::MGLFont::ReleaseFontTables();
}

}  // namespace

BENCHMARK(Keystroke)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
