// The system layer's dialogs on a real X server (a private Xvfb), looked
// at from outside through a second X client. Skipped when Xvfb is not
// installed. With QUILLON_SCREENSHOT_DIR set, the screenshots are written
// there as PNG files; docs/ holds them:
//   QUILLON_SCREENSHOT_DIR=docs build/bin/system_tests --gtest_filter='SystemDialogX11Test.*'
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/font.h"
#include "platform/png_image.h"
#include "platform/x11_probe.h"
#include "system/s_custom_dialog.h"
#include "system/s_message_edit_box_dialog.h"
#include "tests/support/xvfb_ui_test.h"
#include "tests/system/dialog_support.h"

using platform::X11Probe;

namespace s_dialog_x11_test {
using namespace dialog_test;

// A line of text as FreeType renders it by itself: coverage 0-255 per
// pixel, the glyphs placed at their rounded advances on one baseline.
struct Rendered {
  int width = 0, height = 0;
  std::vector<uint8_t> coverage;
  uint8_t At(int x, int y) const { return coverage[static_cast<size_t>(y) * width + x]; }
};

// notdef: every character drawn as the font's missing-glyph box instead,
// which is what a face without the characters would show.
Rendered RenderWithFreeType(const std::string& file, int pixels, std::u16string_view text, bool notdef = false) {
  Rendered out;
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return out;
  FT_Face face;
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, pixels) == 0) {
    struct Glyph {
      int left, top;
      FT_Bitmap bitmap;
      std::vector<uint8_t> bits;
      int advance;
    };
    std::vector<Glyph> glyphs;
    int ascent = 0, descent = 0;
    for (char16_t c : text) {
      int loaded = notdef ? FT_Load_Glyph(face, 0, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)
                          : FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT);
      if (loaded != 0) continue;
      FT_GlyphSlot slot = face->glyph;
      Glyph g{slot->bitmap_left, slot->bitmap_top, slot->bitmap, {}, static_cast<int>((slot->advance.x + 32) >> 6)};
      for (unsigned y = 0; y < slot->bitmap.rows; ++y)
        for (unsigned x = 0; x < slot->bitmap.width; ++x)
          g.bits.push_back(slot->bitmap.buffer[y * slot->bitmap.pitch + x]);
      ascent = std::max(ascent, g.top);
      descent = std::max(descent, static_cast<int>(slot->bitmap.rows) - g.top);
      glyphs.push_back(std::move(g));
    }
    int x = 0;
    for (const Glyph& g : glyphs) out.width = std::max(x += g.advance, out.width);
    out.height = ascent + descent;
    out.coverage.assign(static_cast<size_t>(out.width) * out.height, 0);
    x = 0;
    for (const Glyph& g : glyphs) {
      for (unsigned gy = 0; gy < g.bitmap.rows; ++gy)
        for (unsigned gx = 0; gx < g.bitmap.width; ++gx) {
          int px = x + g.left + static_cast<int>(gx), py = ascent - g.top + static_cast<int>(gy);
          if (px >= 0 && px < out.width && py >= 0 && py < out.height) {
            uint8_t& dst = out.coverage[static_cast<size_t>(py) * out.width + px];
            dst = std::max(dst, g.bits[gy * g.bitmap.width + gx]);
          }
        }
      x += g.advance;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

// How far the button's text area is from the rendered text drawn in black
// on the button's face: the smallest, over every placement inside the
// button (its frame left out), of the summed difference divided by the
// text's own ink. 0 is the same picture; a missing-glyph box or other
// letters come out far above.
double Distance(const platform::PixelImage& image, const platform::Rect& button, const Rendered& text) {
  const platform::Rect inner = button.Inset(2);
  if (text.width == 0 || text.width > inner.width || text.height > inner.height) return 1e9;
  // The button's grey: the commonest value of the blue channel inside.
  int counts[256] = {};
  for (int y = inner.y; y < inner.Bottom(); ++y)
    for (int x = inner.x; x < inner.Right(); ++x) ++counts[image.At(x, y) & 0xFF];
  const int face = static_cast<int>(std::max_element(counts, counts + 256) - counts);
  double ink = 0;
  for (uint8_t a : text.coverage) ink += a * face / 255.0;
  double best = 1e9;
  for (int oy = inner.y; oy + text.height <= inner.Bottom(); ++oy)
    for (int ox = inner.x; ox + text.width <= inner.Right(); ++ox) {
      double sum = 0;
      for (int y = 0; y < text.height && sum < best * ink; ++y)
        for (int x = 0; x < text.width; ++x) {
          double expected = face * (1.0 - text.At(x, y) / 255.0);
          sum += std::abs(expected - static_cast<double>(image.At(ox + x, oy + y) & 0xFF));
        }
      best = std::min(best, sum / ink);
    }
  return best;
}

class SystemDialogX11Test : public test_support::XvfbUiTest {
 protected:
  // The button shows its text in the dialog's font: close to FreeType's own
  // rendering of the text, and far from the missing-glyph boxes.
  static void ExpectButtonText(const platform::PixelImage& image, const platform::Rect& button, const char* face,
                               int pixels, std::u16string_view text) {
    const platform::Font* font = platform::Font::GetPixels(face, pixels);
    ASSERT_NE(font, nullptr);
    const std::string& file = font->File();
    const double real = Distance(image, button, RenderWithFreeType(file, pixels, text));
    const double boxes = Distance(image, button, RenderWithFreeType(file, pixels, text, true));
    EXPECT_LT(real, 0.2) << "boxes: " << boxes;
    EXPECT_GT(boxes, 3 * real + 0.3);
  }
};


TEST_F(SystemDialogX11Test, TextInputBoxShowsItsJapaneseButtons) {
  MSystem::SString text(u"山田太郎");
  Background<int32_t> run([&] { return MSystem::MessageEditBox(text, u"お名前を入力してください", nullptr, 0, nullptr); });
  platform::UiWindowInfo info;
  platform::PixelImage image = Capture(U8(u8"文字列入力"), "screenshot_text_input_box.png", &info);
  // "MS Shell Dlg" at 8 points: 11 pixels.
  ExpectButtonText(image, ButtonRect(info, 2), "MS Shell Dlg", 11, u"キャンセル");
  ExpectButtonText(image, ButtonRect(info, 1), "MS Shell Dlg", 11, u"OK");
  platform::SendUiKey(info.id, platform::UiKey::Escape);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 1);
}

TEST_F(SystemDialogX11Test, CustomDialogShowsItsJapaneseButtons) {
  using D = MSystem::SCustomDialog;
  auto make = [](const char16_t* name, int32_t type, const char16_t* text, uint32_t flags) {
    D::Control c;
    c.name = name;
    c.type = type;
    c.text = text;
    c.flags = flags;
    return c;
  };
  D::Control progress = make(u"p", D::typeProgressBar, u"", D::kEndRow | D::kStretch);
  progress.maximum = 100000;
  progress.value = 50000;
  D::Control choice = make(u"list", D::typeDropDownList, u"標準\n高速\n", D::kEndRow);
  std::vector<D::Control> controls = {
      make(u"label", D::typeStatic, u"インストール先を選んでください", D::kEndRow),
      make(u"box", D::typeGroupBox, u"種類", 0),
      make(u"a", D::typeRadioButton, u"標準", D::kEndRow),
      make(u"b", D::typeRadioButton, u"カスタム", D::kGroupLast),
      make(u"check", D::typeCheckBox, u"ショートカットを作る", D::kEndRow),
      choice,
      progress,
      make(u"ok", D::typeButton, u"はい", 0x100),
      make(u"cancel", D::typeButton, u"いいえ", 0x200 | D::kEndRow | D::kRightRow),
  };
  D dialog;
  dialog.SetControls(controls.data(), static_cast<int32_t>(controls.size()));
  dialog.SetCaption(u"セットアップ");
  Background<int32_t> run([&] { return dialog.DoModal(nullptr); });
  platform::UiWindowInfo info;
  platform::PixelImage image = Capture(U8(u8"セットアップ"), "screenshot_custom_dialog.png", &info);
  const int yes = dialog.FindControl(u"ok")->controlId, no = dialog.FindControl(u"cancel")->controlId;
  ExpectButtonText(image, ButtonRect(info, yes), "MS UI Gothic", 14, u"はい");
  ExpectButtonText(image, ButtonRect(info, no), "MS UI Gothic", 14, u"いいえ");
  platform::SendUiClick(info.id, ButtonRect(info, no).x + 5, ButtonRect(info, no).y + 5);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 1);
}

}  // namespace s_dialog_x11_test
