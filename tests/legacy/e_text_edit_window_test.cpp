// The text edit inside a window sprite on an offscreen window: the
// composition window is placed at the caret in the window's client area.
#include <gtest/gtest.h>

#include <cstring>

#include "legacy/widget/e_text_edit_sprite.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "platform/ui_thread.h"
#include "platform/window.h"
#include "platform/window_input.h"
#include "platform/window_messages.h"
#include "tests/legacy/widget_test_support.h"
#include "zsl/e_window.h"

namespace e_text_edit_window_test {

const char kClass[] = "TextEditWindowTest";
int g_module;


class TextEditWindowTest : public WidgetTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    ASSERT_NE(EWindow::RegisterClass(0, kClass, &g_module, 0, 0, 0), 0);
    WidgetTest::SetUp();
  }
  void TearDown() override {
    WidgetTest::TearDown();
    EWindow::UnregisterClass(kClass, &g_module);
    platform::StopUiThread();
  }
};

TEST_F(TextEditWindowTest, CompositionWindowFollowsTheCaret) {
  auto* sprite = new EWindowSpriteInterface;
  auto* window = new EWindow(sprite);
  ASSERT_EQ(window->CreateWindow(kClass, "edit", platform::WS_POPUP, 0, 0, 0, 160, 96, nullptr, 0, &g_module),
            ZSL_SUCCESS);
  ASSERT_NE(sprite->CreateImage(kArgb, 160, 96, 32, 0), nullptr);
  platform::SetWindowComposition(window->GetHandle(), true);

  auto* edit = new ETextEditSprite;
  ZGL_EDIT_STYLE style;
  std::memset(&style, 0, sizeof style);
  style.multiline = 1;
  style.width = 120;
  style.height = 64;
  style.editBottom = 15;
  style.font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(style.font.lfFaceName, "Fixed");
  style.imeFont = style.font;
  style.imeFont.lfHeight = 12;
  style.separateImeFont = true;
  ASSERT_EQ(edit->CreateEdit(&style), 0);
  edit->SetEditFlags(ZGL_EDIT_RETURN);
  edit->SetSpritePosition(8, 4);
  sprite->AddControl(u"edit", edit);
  edit->Show(true);
  edit->SetEditText(u"abc\nde");
  edit->OnSetFocus();
  edit->SetSelection(6, 6);  // line 1, x 16

  EXPECT_FALSE(edit->OnWindowMessage(0, platform::WM_IME_STARTCOMPOSITION, 0, 0));
  platform::WindowRect r{};
  ASSERT_TRUE(platform::GetCompositionPlace(window->GetHandle(), &r, nullptr));
  // Centred at the start: 32 - (16 - 12) / 2 - 12 = 18 below the text top.
  EXPECT_EQ(r.left, 8 + 16);
  EXPECT_EQ(r.top, 4 + 18);
  // After a caret move the text ends at the bottom of the line.
  edit->SetSelection(4, 4);
  ASSERT_TRUE(platform::GetCompositionPlace(window->GetHandle(), &r, nullptr));
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 4 + 32 - 12);
  EXPECT_FALSE(edit->OnWindowMessage(0, platform::WM_IME_ENDCOMPOSITION, 0, 0));

  window->DestroyWindow();
  delete window;
  delete sprite;
}

}  // namespace e_text_edit_window_test
