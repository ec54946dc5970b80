// The system layer's dialogs on a real X server (a private Xvfb), looked
// at from outside through a second X client. Skipped when Xvfb is not
// installed. With QUILLON_SCREENSHOT_DIR set, the screenshots are written
// there as PNG files; docs/ holds them:
//   QUILLON_SCREENSHOT_DIR=docs build/bin/system_tests --gtest_filter='SystemDialogX11Test.*'
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/png_image.h"
#include "platform/x11_probe.h"
#include "system/s_custom_dialog.h"
#include "system/s_message_edit_box_dialog.h"
#include "tests/system/dialog_support.h"

using platform::X11Probe;
using namespace dialog_test;

namespace {

class SystemDialogX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Start(1024, 768, kTimeoutMs)) GTEST_SKIP() << "Xvfb is not available";
    m_server.ExportDisplay();
    ASSERT_TRUE(platform::UseWindowedUiIfDisplay());
    ASSERT_EQ(platform::UiVideoDriver(), "x11");
    ASSERT_TRUE(m_probe.Open(m_server.Display()));
  }
  void TearDown() override { platform::StopWindowedUi(); }

  // The window as the server shows it, once it shows what the program drew.
  platform::PixelImage Capture(const std::string& title, const char* screenshotName, platform::UiWindowInfo* info) {
    X11Probe::Window w;
    EXPECT_TRUE(m_probe.WaitForWindow(title, kTimeoutMs, &w)) << "no window " << title;
    EXPECT_TRUE(platform::WaitForUiWindow(title, kTimeoutMs, info));
    platform::PixelImage drawn, shown;
    EXPECT_TRUE(Eventually("the server to show the window", [&] {
      // Drawn again after each change: take the program's last frame anew.
      return platform::CaptureUiWindow(info->id, &drawn) && m_probe.Capture(w, &shown) && Same(drawn, shown);
    }));
    if (const char* dir = std::getenv("QUILLON_SCREENSHOT_DIR"))
      platform::WritePngFile(std::string(dir) + "/" + screenshotName, shown);
    return shown;
  }

  static bool Same(const platform::PixelImage& a, const platform::PixelImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      if ((a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF)) return false;
    return true;
  }

  // Dark glyph pixels inside a button, its frame left out.
  static int Glyphs(const platform::PixelImage& image, const platform::Rect& r) {
    int n = 0;
    for (int y = r.y + 3; y < r.Bottom() - 3; ++y)
      for (int x = r.x + 3; x < r.Right() - 3; ++x) n += (image.At(x, y) & 0xFF) < 0x80;
    return n;
  }

  platform::XvfbServer m_server;
  X11Probe m_probe;
};

}  // namespace

TEST_F(SystemDialogX11Test, TextInputBoxShowsItsJapaneseButtons) {
  MSystem::SString text(u"山田太郎");
  Background<int32_t> run([&] { return MSystem::MessageEditBox(text, u"お名前を入力してください", nullptr, 0, nullptr); });
  platform::UiWindowInfo info;
  platform::PixelImage image = Capture(U8(u8"文字列入力"), "screenshot_text_input_box.png", &info);
  EXPECT_GT(Glyphs(image, ButtonRect(info, 2)), 30);  // キャンセル
  EXPECT_GT(Glyphs(image, ButtonRect(info, 1)), 10);  // OK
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
  EXPECT_GT(Glyphs(image, ButtonRect(info, yes)), 20);
  EXPECT_GT(Glyphs(image, ButtonRect(info, no)), 20);
  platform::SendUiClick(info.id, ButtonRect(info, no).x + 5, ButtonRect(info, no).y + 5);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.Result(), 1);
}
