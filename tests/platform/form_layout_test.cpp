// Fonts, text layout, dialog units, window layout and drawing of the
// windowed dialogs, without a display.
#include "platform/form_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/canvas.h"
#include "platform/font.h"
#include "platform/font_map.h"
#include "platform/form_paint.h"
#include "platform/message_box.h"
#include "platform/png_image.h"
#include "platform/text.h"
#include "sample_dialogs.h"
#include "support/temp_dir.h"


namespace form_layout_test {
using platform::Font;
using platform::FormItemKind;
using platform::Rect;

const Font& DialogFont(int points) {
  const Font* font = Font::Get("ＭＳ Ｐゴシック", points);
  if (!font) std::abort();  // the fonts come with the project's set-up
  return *font;
}

std::u16string W(const char* ansi) { return platform::AnsiToWide(ansi); }

int Ink(const platform::PixelImage& image, const Rect& r, uint32_t background) {
  int n = 0;
  for (int y = r.y; y < r.Bottom(); ++y)
    for (int x = r.x; x < r.Right(); ++x) n += image.At(x, y) != background;
  return n;
}


TEST(FontMap, WindowsFacesMapToTheInstalledFamilies) {
  struct Case {
    const char* face;
    bool wantFixed;
    const char* family;
    bool fixedPitch;
  };
  const Case cases[] = {
      {"ＭＳ Ｐゴシック", false, "IPAexGothic", false}, {"MS Shell Dlg", false, "IPAexGothic", false},
      {"ms shell dlg", false, "IPAexGothic", false},  // ASCII letters in any case
      {"MS UI Gothic", true, "IPAexGothic", false},   // a known face wins over the hint
      {"ＭＳ ゴシック", false, "IPAGothic", true},      {"unknown face", false, "IPAexGothic", false},
      {"unknown face", true, "IPAGothic", true},        {"", false, "IPAexGothic", false},
      {nullptr, false, "IPAexGothic", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face ? c.face : "(null)");
    const platform::FontFaceMapping& m = platform::MapWindowsFontFace(c.face, c.wantFixed);
    EXPECT_STREQ(m.family, c.family);
    EXPECT_EQ(m.fixedPitch, c.fixedPitch);
  }
  // Both families are installed (by the project's set-up), so no stand-in.
  for (const char* family : {"IPAexGothic", "IPAGothic"}) {
    std::string path;
    int index = -1;
    bool exact = false;
    ASSERT_TRUE(platform::FindFontFile(family, &path, &index, &exact)) << family;
    EXPECT_TRUE(exact) << family << " resolved to " << path;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
}

TEST(FontMap, FixedPitchFaceHasEqualAdvancesAndTheProportionalOneNot) {
  const Font* fixed = Font::Get("ＭＳ ゴシック", 10);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->TextWidth(u"iiii"), fixed->TextWidth(u"WWWW"));
  EXPECT_LT(DialogFont(10).TextWidth(u"iiii"), DialogFont(10).TextWidth(u"WWWW"));
}

TEST(Font, JapaneseTextHasRealGlyphsThatDraw) {
  const Font& font = DialogFont(10);
  for (char16_t c : W("開始終了ザルヴェンパッチのﾊﾞｰｼﾞｮﾝ情報「」。"))
    EXPECT_TRUE(font.HasGlyph(c)) << static_cast<int>(c);
  // Different characters give different, non-empty images.
  auto draw = [&](const char16_t* text) {
    platform::PixelImage image(40, 20, 0xFFFFFFFF);
    platform::Canvas canvas(image);
    font.DrawLine(canvas, 2, 2, text, 0xFF000000);
    return image;
  };
  platform::PixelImage a = draw(u"開"), b = draw(u"終");
  EXPECT_GT(Ink(a, {0, 0, 40, 20}, 0xFFFFFFFF), 20);
  EXPECT_NE(a.pixels, b.pixels);
}

TEST(Font, MetricsFollowTheWindowsRules) {
  // Point sizes at 96 DPI: 10 pt is a 13-pixel em, 9 pt a 12-pixel one.
  EXPECT_EQ(DialogFont(10).Metrics().pixelSize, 13);
  EXPECT_EQ(DialogFont(9).Metrics().pixelSize, 12);
  for (int points : {9, 10}) {
    const platform::FontMetrics& m = DialogFont(points).Metrics();
    EXPECT_EQ(m.height, m.ascent + m.descent);
    EXPECT_GE(m.height, m.pixelSize);
    // The average width is the mean advance of A-Z and a-z, rounded.
    int sum = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
      char16_t pair[] = {static_cast<char16_t>(c), 0};
      sum += DialogFont(points).TextWidth(pair);
      pair[0] = static_cast<char16_t>(c + 32);
      sum += DialogFont(points).TextWidth(pair);
    }
    EXPECT_EQ(m.averageWidth, (sum / 26 + 1) / 2);
  }
}

TEST(DialogUnits, ConvertLikeMapDialogRect) {
  struct Case {
    int units, base, divisor, pixels;
  };
  const Case cases[] = {
      {212, 8, 4, 424}, {87, 14, 8, 152}, {5, 7, 4, 9},  // 8.75 rounds up
      {3, 6, 4, 5},                                      // halves round away from zero
      {-3, 6, 4, -5},   {0, 7, 4, 0},     {1, 6, 4, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::DialogUnitsToPixels(c.units, c.base, c.divisor), c.pixels)
        << c.units << " * " << c.base << " / " << c.divisor;
  // Each edge is mapped on its own: one unit at x = 1 is 1 pixel wide, not
  // the 2 that mapping the width alone would give.
  Rect r = platform::MapDialogRect(1, 1, 1, 2, {6, 13});
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.width, 1);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(r.height, 3);
}

TEST(FormLayout, DialogItemsFollowTheTemplate) {
  sample::PatchBox dialog;
  dialog.OnInitDialog();
  platform::FormLayout layout;
  ASSERT_TRUE(platform::LayoutDialog(dialog, &layout));
  platform::DialogBaseUnits units = platform::BaseUnitsOf(DialogFont(10).Metrics());
  EXPECT_EQ(layout.clientWidth, platform::DialogUnitsToPixels(212, units.x, 4));
  EXPECT_EQ(layout.clientHeight, platform::DialogUnitsToPixels(87, units.y, 8));
  EXPECT_EQ(layout.titleUtf8, U8(u8"ザルヴェン"));
  EXPECT_TRUE(layout.appWindow);
  EXPECT_EQ(layout.escapeId, platform::IDCANCEL);
  ASSERT_EQ(layout.items.size(), 4u);
  EXPECT_EQ(layout.items[0].kind, FormItemKind::Button);
  EXPECT_TRUE(layout.items[0].isDefault);
  EXPECT_FALSE(layout.items[1].isDefault);
  EXPECT_EQ(layout.items[2].text, W("開始ボタンを押すと「ザルヴェン」修正プログラムを適用します。"));
  EXPECT_EQ(layout.items[3].kind, FormItemKind::GroupBox);
  EXPECT_EQ(layout.items[3].rect.x, platform::MapDialogRect(7, 14, 198, 46, units).x);
  // The system menu: Close, then the program's own entries.
  ASSERT_EQ(layout.menu.size(), 3u);
  EXPECT_EQ(layout.menu[0].id, platform::kCloseCommand);
  EXPECT_EQ(layout.menu[0].mnemonic, u'c');
  EXPECT_EQ(layout.menu[2].id, 16u);
  EXPECT_EQ(layout.menu[2].text, W("ザルヴェンパッチのバージョン"));
  EXPECT_EQ(layout.icon.width, 256);

  // Texts set later reach the layout; sizes stay.
  dialog.SetItemText(1001, "短い");
  dialog.SetCaption("新");
  platform::UpdateDialogTexts(dialog, &layout);
  EXPECT_EQ(layout.items[2].text, W("短い"));
  EXPECT_EQ(layout.caption, W("新"));
}

TEST(FormLayout, PrefixProcessingDependsOnTheControlKind) {
  platform::DialogTemplate t;
  t.fontFace = "MS Shell Dlg";
  t.fontPoints = 8;
  t.width = 100;
  t.height = 50;
  t.controls = {
      {10, platform::ControlKind::StaticText, "A&B && C", 0, 0, 50, 8},
      {11, platform::ControlKind::StaticTextNoPrefix, "A&B && C", 0, 10, 50, 8},
      {12, platform::ControlKind::PushButton, "&Go", 0, 20, 50, 14},
      {-1, platform::ControlKind::Icon, "", 60, 0, 20, 20},
  };
  platform::Dialog dialog(t);
  platform::FormLayout layout;
  ASSERT_TRUE(platform::LayoutDialog(dialog, &layout));
  EXPECT_EQ(layout.items[0].text, u"AB & C");
  EXPECT_EQ(layout.items[0].mnemonic, u'b');
  EXPECT_EQ(layout.items[1].text, u"A&B && C");
  EXPECT_EQ(layout.items[2].text, u"Go");
  EXPECT_EQ(layout.items[2].mnemonic, u'g');
  // An icon control takes the icon's size, whatever the template says.
  EXPECT_EQ(layout.items[3].rect.width, platform::kIconSize);
  EXPECT_EQ(layout.items[3].rect.height, platform::kIconSize);
}

TEST(FormLayout, StripMnemonic) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
    char16_t mnemonic;
  };
  const Case cases[] = {
      {u"&Yes", u"Yes", u'y'},         {u"No&&Yes", u"No&Yes", 0},      {u"a&b&c", u"abc", u'b'},
      {u"trailing&", u"trailing&", 0}, {u"はい(&Y)", u"はい(Y)", u'y'}, {u"", u"", 0},
  };
  for (const Case& c : cases) {
    char16_t mnemonic = u'?';
    EXPECT_EQ(platform::StripMnemonic(c.in, &mnemonic), c.out);
    EXPECT_EQ(mnemonic, c.mnemonic);
  }
}

TEST(TextWrap, BreaksJapaneseAndWesternTextAtTheRightPlaces) {
  const Font& font = DialogFont(10);
  int em = font.TextWidth(u"あ");
  ASSERT_EQ(font.TextWidth(u"。"), em);  // full-width characters share one width
  struct Case {
    const char16_t* text;
    int widthInEms;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      // Plain Japanese breaks between any two characters.
      {u"あいうえおかきく", 3, {u"あいう", u"えおか", u"きく"}},
      // A closing mark never starts a line: it takes its character along.
      {u"あいう。えお", 3, {u"あい", u"う。え", u"お"}},
      // An opening bracket never ends one.
      {u"あい「うえ」", 3, {u"あい", u"「う", u"え」"}},
      // Line feeds end lines; an empty line stays.
      {u"あ\nい\r\n\nう", 3, {u"あ", u"い", u"", u"う"}},
      {u"", 3, {u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(platform::WrapText(font, c.text, c.widthInEms * em), c.lines);
  }
  // Western words break at spaces, which do not start or end the lines.
  int width = font.TextWidth(u"alpha beta gam") - 1;
  EXPECT_EQ(platform::WrapText(font, u"alpha beta gamma delta", width),
            (std::vector<std::u16string>{u"alpha beta", u"gamma delta"}));
  // A word longer than the line is cut where it overflows; nothing is lost.
  std::vector<std::u16string> cut = platform::WrapText(font, u"abcdefghijklmnop", font.TextWidth(u"abcde"));
  std::u16string joined;
  for (const std::u16string& line : cut) {
    EXPECT_LE(font.TextWidth(line), font.TextWidth(u"abcde"));
    joined += line;
  }
  EXPECT_EQ(joined, u"abcdefghijklmnop");
  EXPECT_GT(cut.size(), 2u);
}

TEST(MessageBoxLayout, EscapeAnswersCancelThenNoThenOkAlone) {
  struct Case {
    uint32_t type;
    int escape;
  };
  const Case cases[] = {
      {platform::MB_OK, platform::IDOK},    {platform::MB_OKCANCEL, platform::IDCANCEL},
      {platform::MB_ABORTRETRYIGNORE, 0},   {platform::MB_YESNOCANCEL, platform::IDCANCEL},
      {platform::MB_YESNO, platform::IDNO}, {platform::MB_RETRYCANCEL, platform::IDCANCEL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MessageBoxEscapeButton(c.type), c.escape) << c.type;
    platform::FormLayout layout;
    ASSERT_TRUE(platform::LayoutMessageBox("x", "t", c.type, &layout));
    EXPECT_EQ(layout.escapeId, c.escape);
    EXPECT_EQ(layout.menu.empty(), c.escape == 0);  // no Close entry where Esc has no answer
  }
}

TEST(MessageBoxLayout, TextWrapsButtonsLineUpAndTheBoxFitsItsCaption) {
  std::string longText;
  for (int i = 0; i < 12; ++i) longText += "パッチを適用しました。";
  platform::FormLayout layout;
  ASSERT_TRUE(platform::LayoutMessageBox(longText.c_str(), nullptr,
                                         platform::MB_YESNOCANCEL | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2,
                                         &layout));
  EXPECT_EQ(layout.titleUtf8, U8(u8"エラー"));  // no caption given
  const platform::FormItem* text = nullptr;
  std::vector<const platform::FormItem*> buttons;
  for (const platform::FormItem& item : layout.items) {
    if (item.kind == FormItemKind::Text) text = &item;
    if (item.kind == FormItemKind::Button) buttons.push_back(&item);
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(layout.items[0].kind, FormItemKind::MessageIcon);
  EXPECT_EQ(layout.items[0].iconKind, static_cast<uint32_t>(platform::MB_ICONWARNING));
  std::vector<std::u16string> lines = platform::WrapText(*layout.font, text->text, text->rect.width);
  EXPECT_GT(lines.size(), 1u);
  EXPECT_LE(text->rect.Right(), layout.clientWidth);
  EXPECT_LE(text->rect.Bottom(), layout.bandTop);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0]->text, W("はい(Y)"));
  EXPECT_EQ(buttons[1]->mnemonic, u'n');
  EXPECT_TRUE(buttons[1]->isDefault);
  for (size_t i = 1; i < buttons.size(); ++i) EXPECT_LT(buttons[i - 1]->rect.Right(), buttons[i]->rect.x);
  EXPECT_LE(buttons.back()->rect.Right(), layout.clientWidth);
  EXPECT_GE(buttons[0]->rect.y, layout.bandTop);

  std::string caption(60, 'W');
  ASSERT_TRUE(platform::LayoutMessageBox("x", caption.c_str(), platform::MB_OK, &layout));
  EXPECT_GT(layout.clientWidth, layout.captionFont->TextWidth(std::u16string(60, u'W')));
}

TEST(FormPaint, HitTestFindsFrameButtonsAndMenu) {
  sample::PatchBox dialog;
  dialog.OnInitDialog();
  platform::FormLayout layout;
  ASSERT_TRUE(platform::LayoutDialog(dialog, &layout));
  platform::FormState state;
  Rect start = platform::ItemWindowRect(layout, 0);
  Rect close = platform::CloseBoxRect(layout);
  Rect icon = platform::CaptionIconRect(layout);
  using platform::FormHitKind;
  EXPECT_EQ(platform::HitTest(layout, state, start.x + 1, start.y + 1).kind, FormHitKind::Item);
  EXPECT_EQ(platform::HitTest(layout, state, start.x + 1, start.y + 1).index, 0);
  EXPECT_EQ(platform::HitTest(layout, state, start.x - 1, start.y).kind, FormHitKind::Nothing);
  EXPECT_EQ(platform::HitTest(layout, state, close.x + 2, close.y + 2).kind, FormHitKind::CloseBox);
  EXPECT_EQ(platform::HitTest(layout, state, icon.x + 2, icon.y + 2).kind, FormHitKind::CaptionIcon);
  EXPECT_EQ(platform::HitTest(layout, state, close.x - 20, 5).kind, FormHitKind::Caption);
  // The static text is not a target.
  Rect text = platform::ItemWindowRect(layout, 2);
  EXPECT_EQ(platform::HitTest(layout, state, text.x + 5, text.y + 5).kind, FormHitKind::Nothing);

  // An open menu near the right edge is kept inside the window and takes
  // all hits; the separator is not an entry.
  state.menuOpen = true;
  state.menuX = platform::WindowWidth(layout) - 5;
  state.menuY = 10;
  Rect menu = platform::MenuRect(layout, state);
  EXPECT_LE(menu.Right(), platform::WindowWidth(layout));
  Rect entry = platform::MenuEntryRect(layout, state, 2);
  EXPECT_EQ(platform::HitTest(layout, state, entry.x + 3, entry.y + 3).index, 2);
  Rect separator = platform::MenuEntryRect(layout, state, 1);
  EXPECT_EQ(platform::HitTest(layout, state, separator.x + 3, separator.y + 3).kind, FormHitKind::Menu);
  EXPECT_EQ(platform::HitTest(layout, state, start.x + 1, start.y + 1).kind, FormHitKind::Nothing);
}

TEST(FormPaint, ThePressedAndFocusedButtonsLookDifferent) {
  sample::PatchBox dialog;
  dialog.OnInitDialog();
  platform::FormLayout layout;
  ASSERT_TRUE(platform::LayoutDialog(dialog, &layout));
  auto buttonPixels = [&](const platform::FormState& state, int item) {
    platform::PixelImage image;
    platform::PaintForm(layout, state, &image);
    Rect r = platform::ItemWindowRect(layout, item);
    std::vector<uint32_t> out;
    for (int y = r.y; y < r.Bottom(); ++y)
      for (int x = r.x; x < r.Right(); ++x) out.push_back(image.At(x, y));
    return out;
  };
  platform::FormState plain;
  plain.focus = 1;  // the focus elsewhere: button 0 is drawn plain
  platform::FormState focused;
  focused.focus = 0;
  platform::FormState pressed = focused;
  pressed.pressed = 0;
  pressed.pressedInside = true;
  auto a = buttonPixels(plain, 0), b = buttonPixels(focused, 0), c = buttonPixels(pressed, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
}

TEST(Canvas, ScalingAveragesWithAlphaAndClips) {
  // Transparent pixels must not darken the colour of those they sit beside.
  platform::PixelImage image(2, 2);
  image.pixels = {0xFFFF0000, 0x00000000, 0xFFFF0000, 0x00000000};
  platform::PixelImage one = platform::ScaleImage(image, 1, 1);
  EXPECT_EQ(one.pixels[0], 0x80FF0000u);
  // Shrinking by 8 keeps opaque areas opaque and their colour exact.
  platform::PixelImage big(256, 256, 0xFF204080);
  EXPECT_EQ(platform::ScaleImage(big, 32, 32).At(13, 21), 0xFF204080u);

  platform::PixelImage target(10, 10, 0xFFFFFFFF);
  platform::Canvas canvas(target);
  canvas.SetClip({2, 2, 4, 4});
  canvas.Fill({-5, -5, 100, 100}, 0xFF000000);
  EXPECT_EQ(Ink(target, {0, 0, 10, 10}, 0xFFFFFFFF), 16);
  EXPECT_EQ(target.At(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(target.At(5, 5), 0xFF000000u);
}

// The icon file built into this test program (quillon_embed_file).
}  // namespace form_layout_test
extern const unsigned char g_testPatchIcon[];
extern const size_t g_testPatchIcon_size;
namespace form_layout_test {

TEST(PngIcon, TheRepositoryIconLoadsFromTheFileAndFromTheProgram) {
  const platform::DialogIcon* icon = sample::PatchIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  EXPECT_EQ(icon->pixels[0] >> 24, 0u);                   // transparent corner
  EXPECT_EQ(icon->pixels[128 * 256 + 128] >> 24, 0xFFu);  // opaque middle
  platform::DialogIcon embedded;
  ASSERT_TRUE(platform::DecodePngIcon(g_testPatchIcon, g_testPatchIcon_size, &embedded));
  EXPECT_EQ(embedded.pixels, icon->pixels);
}

TEST(PngIcon, WrittenImagesReadBackAndBadDataIsRefused) {
  TempDir dir;
  platform::PixelImage image(3, 2);
  image.pixels = {0xFF000000, 0x80FF0000, 0x0000FF00, 0xFF0000FF, 0x12345678, 0xFFFFFFFF};
  std::string path = dir.Path() + "/x.png";
  ASSERT_TRUE(platform::WritePngFile(path, image));
  platform::DialogIcon back;
  ASSERT_TRUE(platform::LoadPngIcon(path, &back));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.pixels, image.pixels);

  std::vector<uint8_t> bytes;
  {
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  platform::DialogIcon untouched;
  untouched.width = 7;
  // Truncated, not a PNG at all, empty.
  EXPECT_FALSE(platform::DecodePngIcon(bytes.data(), bytes.size() / 2, &untouched));
  std::vector<uint8_t> notPng(bytes);
  notPng[1] = 'Q';
  EXPECT_FALSE(platform::DecodePngIcon(notPng.data(), notPng.size(), &untouched));
  EXPECT_FALSE(platform::DecodePngIcon(nullptr, 0, &untouched));
  // A header claiming a huge image is refused before anything is decoded
  // (width at offset 16, big-endian).
  std::vector<uint8_t> huge(bytes);
  huge[16] = 0x00;
  huge[17] = 0x01;
  huge[18] = 0x00;
  huge[19] = 0x00;
  EXPECT_FALSE(platform::DecodePngIcon(huge.data(), huge.size(), &untouched));
  EXPECT_EQ(untouched.width, 7);
  EXPECT_FALSE(platform::LoadPngIcon(dir.Path() + "/missing.png", &untouched));
}

TEST(FormPaint, ProgressFillFollowsTheRange) {
  struct Case {
    int32_t low, high, position;
    int width, filled;
  };
  const Case cases[] = {
      {0, 100, 50, 200, 100}, {0, 100, 0, 200, 0},     {0, 100, 100, 200, 200}, {0, 0, 0, 200, 0},
      {0, 100, 150, 200, 200}, {0, 100, -5, 200, 0},  {10, 20, 15, 100, 50},   {0, 0x7FFF, 0x3FFF, 300, 149},
  };
  for (const Case& c : cases) {
    platform::FormItem item{platform::FormItemKind::ProgressBar, 1, {}, {}};
    item.low = c.low;
    item.high = c.high;
    item.position = c.position;
    EXPECT_EQ(platform::ProgressFillWidth(item, c.width), c.filled) << c.low << ".." << c.high << " at " << c.position;
  }
}

}  // namespace form_layout_test
